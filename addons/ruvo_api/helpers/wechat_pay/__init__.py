"""WeChat Pay API v3, one module an idea: ``signing`` (signed requests, answers and notifications
believed by WeChat Pay's signature), ``keys`` (the keys WeChat Pay signs with), ``amounts`` (fen),
``payment`` (the JSAPI prepayment), ``transactions`` (an order's query and close), ``refunds``
(the refund request and its query)."""
