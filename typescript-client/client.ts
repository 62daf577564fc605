// A typed client of the service, from the types openapi-typescript generates out of the API
// description (build/api.d.ts): a route's fields and reply are those the description gives.
import type { paths } from './build/api';

export type Route = keyof paths;
type Operation<R extends Route> = paths[R]['post'];
type Content<R extends Route> = NonNullable<Operation<R>['requestBody']>['content'];
type ContentOf<R extends Route, M extends string> = [Content<R>] extends [never] ? Record<string, never>
  : Content<R> extends Record<M, infer Body> ? Body : never;

export type FormFields<R extends Route> = ContentOf<R, 'application/x-www-form-urlencoded'>;
export type JsonBody<R extends Route> = ContentOf<R, 'application/json'>;
// A reply that says the user is signed out is thrown as `SignedOut` rather than answered.
export type Reply<R extends Route> = Exclude<Operation<R>['responses'][200]['content']['application/json'],
  { message: typeof NOT_SIGNED_IN }>;

type FormRoute = { [R in Route]: FormFields<R> extends never ? never : R }[Route];
type JsonRoute = { [R in Route]: JsonBody<R> extends never ? never : R }[Route];

// What the client sends besides the fields of a call: the signed-in user's token.
type Sent<Fields> = Omit<Fields, 'token'>;

// The reply of a route whose code is 200, as `Api.ok` lets it through.
export type Ok<T> = Extract<T, { code: 200 }>;

const NOT_SIGNED_IN = '用户未登录';

export class ApiError extends Error {}

export class SignedOut extends ApiError {}

export class Client {
  constructor(private readonly baseUrl: string, private readonly token: () => string) {}

  // A form post; a field that is not text is sent as its text.
  form<R extends FormRoute>(path: R, fields: Sent<FormFields<R>>): Promise<Reply<R>> {
    const text = Object.entries({ ...fields, token: this.token() }).map(([name, value]) => [name, String(value)]);
    return this.send(path, new URLSearchParams(text));
  }

  // A JSON body, for the routes that read one.
  json<R extends JsonRoute>(path: R, body: Sent<JsonBody<R>>): Promise<Reply<R>> {
    return this.send(path, JSON.stringify({ ...body, token: this.token() }), 'application/json');
  }

  static ok<T extends { code: unknown; message?: unknown }>(reply: T): Ok<T> {
    if (reply.code !== 200) throw new ApiError(String(reply.message ?? 'refused'));
    return reply as Ok<T>;
  }

  private async send<R extends Route>(path: R, body: BodyInit, contentType?: string): Promise<Reply<R>> {
    const headers: Record<string, string> = contentType ? { 'Content-Type': contentType } : {};
    const response = await fetch(this.baseUrl + path, { method: 'POST', body, headers });
    if (!response.ok) throw new ApiError(`HTTP ${response.status}`);
    const reply = await response.json();
    if (reply && reply.message === NOT_SIGNED_IN) throw new SignedOut(NOT_SIGNED_IN);
    return reply as Reply<R>;
  }
}
