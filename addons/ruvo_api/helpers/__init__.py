"""The addon's business, one idea a module; the host modules bind what their controller uses.

Orders: ``basket`` (what is wrong with an order body), ``basket_order`` (the order and lines it
makes), ``order_entries`` (an order and its lines as the customer's page reads them),
``line_texts`` (what the customer reads about a line), ``stale_drafts`` (unpaid drafts cancelled
by the scheduler), ``merchant_number`` (references that are WeChat Pay merchant numbers).

Placing and fulfilment, with the ordering agent: ``agent`` (the package of the agent's API:
``signing``, its signed headers and clock; ``login``, its token renewed once on -2; ``results``,
its answer about a placed line; ``menu``, its menu read for what is on sale), ``placing`` (a
line's registration and detail), ``fulfilment_poll`` (one order's poll, the customer's and the
scheduler's), ``pick_notice`` (the WeChat pickup notice), ``menu_sync`` (local products for the
agent menu's dishes),
``store_entries`` (a store of its lists), ``store_hours`` (whether a store takes orders now).

Payment: ``wechat_pay`` (the package of WeChat Pay's API), ``payment`` (a payment checked and
recorded), ``wechat_app`` (the "wxapi" application record), ``wechat_token`` (WeChat's shared
access token and jsapi ticket), ``sign_in`` (WeChat's sign-in grant), ``token`` (user tokens).

Around them: ``effects`` (the outbox of outside calls), ``outside`` (outside calls within the
request's time, bound as ``requests``), ``fetch_lock`` (one fetcher at a time across workers),
``request_check`` (requests checked at the door), ``replies`` (JSON replies), ``api_log`` (the
operator's log), ``log_secrets`` (the secrets it masks), ``redaction`` (secrets and phone numbers
kept out of logs), ``settings`` (the deployment's settings), ``local_time`` (Shanghai time),
``record_ids`` (ids clients send), ``fast_json`` (JSON parsed in C).
"""
