// The service's routes as the page calls them, with failures told in plain words.

export class ApiError extends Error {
  constructor(message, { signedOut = false } = {}) {
    super(message);
    this.signedOut = signedOut;
  }
}

const NOT_SIGNED_IN = '用户未登录';

export class Api {
  constructor(baseUrl = '') {
    this.baseUrl = baseUrl.replace(/\/$/, '');
  }

  // A form post; answers the parsed JSON body.
  form(path, fields = {}) {
    return this.send(path, new URLSearchParams(fields));
  }

  // A raw JSON body, for the routes that read one.
  json(path, body) {
    return this.send(path, JSON.stringify(body), 'application/json');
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
      throw new ApiError(`服务器出错了（HTTP ${response.status}），请稍后重试。`);
    }
    let reply;
    try {
      reply = await response.json();
    } catch {
      throw new ApiError('服务器的回答无法识别，请稍后重试。');
    }
    if (reply && reply.message === NOT_SIGNED_IN) {
      throw new ApiError('登录已失效，请重新登录。', { signedOut: true });
    }
    return reply;
  }

  // A reply whose code must be 200; a refusal becomes an error with the service's own message.
  static ok(reply, fallback = '操作未成功') {
    if (!reply || reply.code !== 200) {
      throw new ApiError((reply && reply.message) || fallback);
    }
    return reply;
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
