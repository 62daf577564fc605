"""``sign_in_grant``: WeChat's first answer of a sign-in, the grant for an OAuth2 code or its refusal."""
import logging

# WeChat's refusals of the code itself: invalid, missing, used, expired. Any other errcode is
# the application's or WeChat's fault, and the grant then lacks the fields the sign-in reads.
REFUSED_CODE_ERRCODES = (40029, 41008, 40163, 42003)


class SignInRefused(Exception):
    """WeChat does not accept the sign-in code: the client's to fix, with a new code."""

    loglevel = logging.INFO


def sign_in_grant(response):
    """The grant of WeChat's ``response`` to ``/sns/oauth2/access_token``; ``SignInRefused`` for a refused code."""
    grant = response.json()
    if isinstance(grant, dict) and grant.get('errcode') in REFUSED_CODE_ERRCODES:
        raise SignInRefused(grant['errcode'], grant.get('errmsg'))
    return grant
