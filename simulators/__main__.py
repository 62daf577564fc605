"""Start every simulator and serve until Ctrl-C.

    python -m simulators -c demo.conf [--base-port 8070] [--write-config sims.conf]

The configuration file is the service's own (``[options]``): the simulators
take ``apiv3_key``, ``merchant_id``, ``merchant_serial_no``, ``map_key``,
``agent_account``, ``agent_secret``, ``agent_constant`` and the merchant's
public key, from ``merchant_public_key_file`` in a ``[simulators]`` section
or else derived from ``merchant_private_key_file``. The WeChat app id and
secret (the "wxapi" record's) come from ``wechat_app_id`` and
``wechat_app_secret`` in ``[simulators]``. ``--write-config`` writes the
service's address keys pointing at the simulators as an ``[options]`` file.
"""

from __future__ import annotations

import argparse
import configparser
import threading
from pathlib import Path

from cryptography.hazmat.primitives import serialization

from simulators import Simulators
from simulators.world import start_for_service


def merchant_public_key(options: configparser.SectionProxy, sims: configparser.SectionProxy) -> bytes:
    public_file = sims.get("merchant_public_key_file")
    if public_file:
        return Path(public_file).read_bytes()
    private_key = serialization.load_pem_private_key(
        Path(options["merchant_private_key_file"]).read_bytes(), password=None
    )
    return private_key.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo
    )


def start_from_config(path: str, base_port: int) -> Simulators:
    parser = configparser.ConfigParser(interpolation=None)
    if not parser.read(path, encoding="utf-8"):
        raise SystemExit(f"cannot read {path}")
    options = parser["options"]
    sims = parser["simulators"] if parser.has_section("simulators") else parser["DEFAULT"]
    return start_for_service(options, sims.get("wechat_app_id", ""), sims.get("wechat_app_secret", ""),
                             merchant_public_key(options, sims), base_port)


def write_config(path: str, parties: Simulators) -> None:
    out = configparser.ConfigParser(interpolation=None)
    out["options"] = parties.config()
    with open(path, "w", encoding="utf-8") as handle:
        out.write(handle)


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(prog="python -m simulators", description=__doc__.splitlines()[0])
    parser.add_argument("-c", "--config", required=True, help="the service's configuration file")
    parser.add_argument("--base-port", type=int, default=0, help="first of four ports (0: free ports)")
    parser.add_argument("--write-config", help="write the address keys to this file")
    args = parser.parse_args(argv)
    parties = start_from_config(args.config, args.base_port)
    if args.write_config:
        write_config(args.write_config, parties)
    for key, url in parties.config().items():
        print(f"{key} = {url}", flush=True)
    print("Simulators running; Ctrl-C stops them.", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        parties.stop()


if __name__ == "__main__":
    main()
