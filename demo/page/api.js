// The service's routes as the page calls them, with failures told in plain words.

export class ApiError extends Error {
  // `server`: the server failed (an error status or an unreadable answer), not the service's own refusal.
  constructor(message, { signedOut = false, server = false } = {}) {
    super(message);
    this.signedOut = signedOut;
    this.server = server;
  }
}

const NOT_SIGNED_IN = '用户未登录';

// Every call carries the signed-in user's token (`token()` answers it, or null).
export class Api {
  constructor(baseUrl = '', token = () => null) {
    this.baseUrl = baseUrl.replace(/\/$/, '');
    this.token = token;
  }

  withToken(fields) {
    const token = this.token();
    return token ? { ...fields, token } : fields;
  }

  // A form post; answers the parsed JSON body.
  form(path, fields = {}) {
    return this.send(path, new URLSearchParams(this.withToken(fields)));
  }

  // A raw JSON body, for the routes that read one.
  json(path, body) {
    return this.send(path, JSON.stringify(this.withToken(body)), 'application/json');
  }

  async send(path, body, contentType) {
    const headers = contentType ? { 'Content-Type': contentType } : {};
    let response;
    try {
      response = await fetch(this.baseUrl + path, { method: 'POST', body, headers });
    } catch {
      throw new ApiError('无法连接服务器，请检查网络后重试。');
    }
    if (!response.ok) {
      throw new ApiError('服务暂时出了点问题，请稍后重试。', { server: true });
    }
    let reply;
    try {
      reply = await response.json();
    } catch {
      throw new ApiError('服务暂时出了点问题，请稍后重试。', { server: true });
    }
    if (reply && reply.message === NOT_SIGNED_IN) {
      throw new ApiError('登录已失效，请重新登录；购物车已为您保留。', { signedOut: true });
    }
    return reply;
  }

  // A reply whose code must be 200; a refusal becomes an error with the service's own message.
  static ok(reply, fallback = '操作未成功，请稍后重试。') {
    if (!reply || reply.code !== 200) {
      throw new ApiError((reply && reply.message) || fallback);
    }
    return reply;
  }

  // The list of a catalogue reply: those routes tell a failure by an empty list with another message
  // than their success text.
  static listed(reply, success) {
    const data = Api.ok(reply).data || [];
    if (Array.isArray(data) && data.length === 0 && reply.message && reply.message !== success) {
      throw new ApiError(`${reply.message}，请稍后重试。`);
    }
    return data;
  }
}

// A control call of a simulator (another origin), e.g. the WeChat Pay sheet's "pay".
export async function simulatorControl(baseUrl, name, body) {
  let response;
  try {
    response = await fetch(`${baseUrl.replace(/\/$/, '')}/_sim/${name}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
  } catch {
    throw new ApiError('无法连接微信支付，请稍后重试。');
  }
  const reply = await response.json().catch(() => ({}));
  if (!response.ok) {
    throw new ApiError(`微信支付未完成：${reply.error || `HTTP ${response.status}`}`);
  }
  return reply;
}
