"""WeChat Pay's signature on its answers and notifications, checked with the key its
``Wechatpay-Serial`` names.

WeChat Pay signs with one of two kinds of key, and a merchant may be on either, or on
both while it moves from one to the other:

- its public key ("PUB_KEY_ID_…"): the file ``wechat_pay_public_key_file`` under the id
  ``wechat_pay_public_key_id``; the file is read again when it changes;
- its platform certificates, downloaded from ``GET /v3/certificates`` (each one encrypted
  with the APIv3 key), kept in the parameter "wechat_pay_certificates" for every worker
  and fetched again when a serial arrives that none of them has (at most once every
  ``wechat_pay_certificates_refetch`` seconds a process), so a rotation needs nothing done.
"""
import base64
import functools
import json
import os
import time

from cryptography import x509
from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from ..settings import setting

SIGNATURE_TYPE = 'WECHATPAY2-SHA256-RSA2048'
PUBLIC_KEY_ID_PREFIX = 'PUB_KEY_ID_'
CERTIFICATES = '/v3/certificates'
CERTIFICATES_PARAM = 'wechat_pay_certificates'
# WeChat Pay's own limit on the age of a signed message, in seconds.
MAX_AGE = 300

# This process's copy of the kept certificates: serial -> public key.
_certificate_keys = {}
_last_fetch = [float('-inf')]


def signed_by_wechat_pay(headers, body, env, fetch):
    """Whether WeChat Pay signed ``body`` (bytes) with the ``Wechatpay-*`` ``headers``, in the last 5 minutes.

    ``fetch`` downloads the certificates (serial -> PEM, from the signed ``GET /v3/certificates``)
    when the serial is one that no kept certificate has.
    """
    return signed_with(headers, body, lambda serial: platform_key(serial, env, fetch))


def signed_with(headers, body, key_named):
    """Whether ``body`` carries a recent signature of the key that ``key_named(serial)`` gives (None: no key)."""
    timestamp = headers.get('Wechatpay-Timestamp', '')
    if not timestamp.isdigit() or abs(time.time() - int(timestamp)) > MAX_AGE:
        return False
    if headers.get('Wechatpay-Signature-Type', SIGNATURE_TYPE) != SIGNATURE_TYPE:
        return False
    key = key_named(headers.get('Wechatpay-Serial', ''))
    if key is None:
        return False
    message = f'{headers.get("Wechatpay-Timestamp", "")}\n{headers.get("Wechatpay-Nonce", "")}\n'.encode('utf-8')
    try:
        signature = base64.b64decode(headers.get('Wechatpay-Signature', ''), validate=True)
        key.verify(signature, message + body + b'\n', padding.PKCS1v15(), hashes.SHA256())
    except (InvalidSignature, ValueError):
        return False
    return True


def download_signed_by_itself(headers, body, certificates):
    """Whether the answer of ``GET /v3/certificates`` is signed by one of the certificates it carries."""
    keys = certificate_keys(certificates)
    return signed_with(headers, body, lambda serial: keys.get(certificate_serial(serial)))


def platform_key(serial, env, fetch):
    """WeChat Pay's key that ``serial`` names, or None."""
    public_key_id = setting('wechat_pay_public_key_id')
    if public_key_id and serial == public_key_id:
        path = setting('wechat_pay_public_key_file')
        return public_key_file(path, os.stat(path).st_mtime_ns)
    serial = certificate_serial(serial)
    if serial is None:
        return None
    if serial not in _certificate_keys:
        _certificate_keys.update(certificate_keys(kept_certificates(env)))
    if serial not in _certificate_keys and time.monotonic() - _last_fetch[0] >= setting('wechat_pay_certificates_refetch'):
        _last_fetch[0] = time.monotonic()
        fetched = fetch()
        if fetched:
            keep_certificates(env, fetched)
    return _certificate_keys.get(serial)


@functools.lru_cache(maxsize=4)
def public_key_file(path, _mtime_ns):
    with open(path, 'rb') as key_file:
        return serialization.load_pem_public_key(key_file.read())


def certificate_serial(serial):
    """A certificate's serial in one form (upper-case hex, no leading zeros), or None for anything else."""
    if not serial or serial.startswith(PUBLIC_KEY_ID_PREFIX):
        return None
    try:
        return format(int(serial, 16), 'X')
    except ValueError:
        return None


def kept_certificates(env):
    stored = env['ir.config_parameter'].sudo().get_param(CERTIFICATES_PARAM)
    return json.loads(stored) if stored else {}


def keep_certificates(env, certificates):
    """Keeps the certificates of a download (serial -> PEM) for every worker, with those kept already."""
    kept = kept_certificates(env)
    if not certificates.items() <= kept.items():
        env['ir.config_parameter'].sudo().set_param(CERTIFICATES_PARAM, json.dumps({**kept, **certificates}))
    _certificate_keys.update(certificate_keys(certificates))


def certificate_keys(certificates):
    """serial -> public key of the certificates (serial -> PEM) valid now."""
    keys = {}
    now = time.time()
    for pem in certificates.values():
        certificate = x509.load_pem_x509_certificate(pem.encode('ascii'))
        if certificate.not_valid_before_utc.timestamp() <= now <= certificate.not_valid_after_utc.timestamp():
            keys[format(certificate.serial_number, 'X')] = certificate.public_key()
    return keys


def decrypted_certificates(answer):
    """serial -> PEM of the certificates in the answer of ``GET /v3/certificates``; those that do not
    decrypt with the APIv3 key are left out."""
    cipher = AESGCM(setting('apiv3_key').encode('utf-8'))
    certificates = {}
    for entry in answer.get('data') or []:
        sealed = entry.get('encrypt_certificate') or {}
        try:
            pem = cipher.decrypt(sealed['nonce'].encode('utf-8'), base64.b64decode(sealed['ciphertext']),
                                 (sealed.get('associated_data') or '').encode('utf-8')).decode('ascii')
            certificate = x509.load_pem_x509_certificate(pem.encode('ascii'))
        except (InvalidTag, KeyError, TypeError, AttributeError, ValueError):
            continue
        certificates[format(certificate.serial_number, 'X')] = pem
    return certificates
