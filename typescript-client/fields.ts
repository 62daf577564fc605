// No field of any route's request comes out `unknown` from the generator: each has a type that a
// client can be checked against. A field that had none fails to compile here, named by route and path.
import type { paths } from './build/api';

type UnknownFields<T, Path extends string> =
  T extends readonly (infer Item)[] ? (unknown extends Item ? never : UnknownFields<Item, `${Path}[]`>)
  : T extends object ? {
    [K in keyof T & string]-?: string extends K ? never
      : unknown extends T[K] ? `${Path}.${K}` : UnknownFields<NonNullable<T[K]>, `${Path}.${K}`>
  }[keyof T & string]
  : never;

type Bodies<R extends keyof paths> = NonNullable<paths[R]['post']['requestBody']>['content'];
type Untyped = { [R in keyof paths]: UnknownFields<Bodies<R>[keyof Bodies<R>], R> }[keyof paths];

export const everyRequestFieldIsTyped: [Untyped] extends [never] ? true : Untyped = true;
