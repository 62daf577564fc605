"""Simulators of the service's outside parties, for tests and ``make run``.

``start_all(...)`` starts WeChat, WeChat Pay, the map web service and the
ordering agent on free ports of 127.0.0.1 and returns a ``Simulators``
bundle; ``bundle.config()`` gives the service's configuration keys that
point at them. See ``simulators.frame`` for recording, scripting and the
``/_sim/`` control API shared by every party.
"""

from __future__ import annotations

from dataclasses import dataclass

from simulators.agent import Agent
from simulators.frame import Answer, Call, Simulator, wait_until
from simulators.map import MapService
from simulators.wechat import WeChat
from simulators.wechat_pay import WeChatPay

__all__ = [
    "Agent",
    "Answer",
    "Call",
    "MapService",
    "Simulator",
    "Simulators",
    "WeChat",
    "WeChatPay",
    "start_all",
    "wait_until",
]


@dataclass
class Simulators:
    """The four running parties."""

    wechat: WeChat
    wechat_pay: WeChatPay
    map: MapService
    agent: Agent

    def parties(self) -> tuple[Simulator, ...]:
        return (self.wechat, self.wechat_pay, self.map, self.agent)

    def reset(self) -> None:
        for party in self.parties():
            party.reset()

    def stop(self) -> None:
        for party in self.parties():
            party.stop()

    def config(self) -> dict[str, str]:
        """The service's configuration keys for the parties' addresses."""
        return {
            "wechat_api_url": self.wechat.url,
            "wechat_pay_url": self.wechat_pay.url,
            "map_api_url": self.map.url,
            "agent_url": self.agent.url,
            "auto_order_url": self.agent.url,
        }


def start_all(
    *,
    app_id: str,
    app_secret: str,
    merchant_public_key_pem: bytes | str,
    apiv3_key: str,
    mchid: str,
    serial_no: str,
    map_key: str,
    agent_account: str,
    agent_secret: str,
    agent_constant: str,
    auto_refund_notify: bool = True,
    host: str = "127.0.0.1",
    base_port: int = 0,
) -> Simulators:
    """Start every party; ``base_port`` 0 takes free ports, N takes N..N+3."""

    def port(offset: int) -> int:
        return base_port + offset if base_port else 0

    parties = Simulators(
        wechat=WeChat(app_id, app_secret, host=host, port=port(0)),
        wechat_pay=WeChatPay(
            merchant_public_key_pem,
            apiv3_key,
            mchid,
            serial_no,
            auto_notify=auto_refund_notify,
            host=host,
            port=port(1),
        ),
        map=MapService(map_key, host=host, port=port(2)),
        agent=Agent(agent_account, agent_secret, agent_constant, host=host, port=port(3)),
    )
    try:
        for party in parties.parties():
            party.start()
    except Exception:
        parties.stop()
        raise
    return parties
