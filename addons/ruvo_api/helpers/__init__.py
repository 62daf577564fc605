"""Helpers that the host modules hand to the controllers.

Each host module imports from the helper modules it needs:
``settings`` (``setting``), ``api_log`` (``create_api_log``,
``clipped_report``), ``token`` (``generate_token``, ``token_user``,
``validate_token``, ``users_order``), ``record_ids`` (``searchable_id``),
``basket`` (``basket_error``, ``voucher_error``), ``agent``
(``create_ruvo_order``, ``agent_time``), ``agent_login`` (``with_renewed_token``), ``sign_in``
(``sign_in_grant``),
``menu_sync`` (``sync_local_menu``), ``fulfilment``
(``order_fail_push``, ``get_error_message``), ``line_failure``
(``fail_reason``), ``pickup``
(``poll_order``, the fulfilment poll the scheduler shares), ``effects`` (the outbox
of outside calls), ``stale_drafts`` (the scheduler's cancelling of unpaid drafts),
``wechat_token`` (the shared WeChat access token and jsapi ticket:
``shared_jsapi_ticket``, ``WeChatRefusal``), ``wechat_pay``
(``APIV3_KEY``, ``wx_api_payment``, ``wx_api_refund``,
``notification_is_genuine``) and ``outside``, bound
as ``requests``: every outside call goes through it, within the request's
time for outside calls; ``fast_json`` (``loads``, bound as ``json`` where a
controller parses the agent's data).
"""
