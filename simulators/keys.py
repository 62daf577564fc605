"""Key material made afresh for each test session and ``make run``: nothing is committed."""
from __future__ import annotations

import secrets
import string
from dataclasses import dataclass
from pathlib import Path

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa


@dataclass(frozen=True)
class MerchantKey:
    private_key_file: Path
    public_key_pem: bytes


def merchant_key(directory: Path) -> MerchantKey:
    """A WeChat Pay merchant RSA key pair; the private half goes to a file (mode 600)."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    path = directory / 'merchant_private_key.pem'
    path.touch(mode=0o600)
    path.write_bytes(
        key.private_bytes(
            serialization.Encoding.PEM,
            serialization.PrivateFormat.PKCS8,
            serialization.NoEncryption(),
        )
    )
    public = key.public_key().public_bytes(serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)
    return MerchantKey(path, public)


def _text(alphabet: str, length: int) -> str:
    return ''.join(secrets.choice(alphabet) for _ in range(length))


def map_key() -> str:
    """Six groups of five upper-case letters or digits, joined by '-'."""
    return '-'.join(_text(string.ascii_uppercase + string.digits, 5) for _ in range(6))


def throwaway_credentials() -> dict[str, str]:
    """Credentials shared by the service and the simulators (configuration key names,
    plus ``wechat_app_id`` and ``wechat_app_secret`` for the "wxapi" record)."""
    return {
        'wechat_app_id': 'wx' + secrets.token_hex(8),
        'wechat_app_secret': secrets.token_hex(16),
        'apiv3_key': _text(string.ascii_letters + string.digits, 32),
        'merchant_id': _text(string.digits, 10),
        'merchant_serial_no': secrets.token_hex(20).upper(),
        'map_key': map_key(),
        'agent_account': _text(string.digits, 7),
        'agent_secret': _text(string.ascii_letters + string.digits, 8),
        'agent_constant': _text(string.digits, 1),
    }
