// The demo page's calls (demo/page/*.js), written against the generated client: each sends the
// fields the page sends and reads what the page reads of the reply. `pageRoutes` names every
// route the page calls (tests/test_api_contract.py checks it against the page's sources).
import type { components, paths } from './build/api';
import { Client, type Reply } from './client';

type Schemas = components['schemas'];
type Position = { lat: string; lng: string };
type City = { gbCityCode: string; cityNameZh: string };

export const pageRoutes = [
  '/api/post_user_login', '/api/post_user_token', '/api/post_user_info', '/api/post_keyword_config',
  '/api/post_search_user_coupon', '/api/post_exchange_coupon', '/api/post_city_name', '/api/post_ruvo_getcity',
  '/api/post_ruvo_store', '/api/post_ruvo_store_lbs', '/api/post_menu_list', '/api/create_sale_order',
  '/api/post_coupon_sale_order', '/api/wechat_jsapi_payment', '/api/post_order_is_paid',
  '/api/post_change_sale_order_state', '/api/post_sale_order_list', '/api/post_sale_order_list_line',
  '/api/post_pay_result', '/api/wechat_jsapi_refund',
] as const satisfies readonly (keyof paths)[];

// app.js
export async function signIn(api: Client, code: string): Promise<string> {
  return Client.ok(await api.form('/api/post_user_login', { code })).data.token;
}

export async function tokenIsValid(api: Client): Promise<boolean> {
  return Client.ok(await api.form('/api/post_user_token', {})).data.state;
}

export async function userName(api: Client): Promise<string> {
  const info = await api.form('/api/post_user_info', {});
  return info.code === 200 && 'name' in info ? info.name || '' : '';
}

export async function keywords(api: Client, type: string): Promise<string[]> {
  return Client.ok(await api.form('/api/post_keyword_config', { type })).data.filter(Boolean);
}

export async function vouchers(api: Client): Promise<number[]> {
  const listed: Schemas['Voucher'][] = Client.ok(await api.form('/api/post_search_user_coupon', {})).data;
  return listed.map((voucher) => voucher.coupon_id);
}

export async function redeem(api: Client, code: string): Promise<void> {
  Client.ok(await api.form('/api/post_exchange_coupon', { code }));
}

// places.js
export async function cityOfPosition(api: Client, position: Position): Promise<string | undefined> {
  const reply = Client.ok(await api.form('/api/post_city_name', position));
  return 'city' in reply.data ? reply.data.city : undefined;
}

export async function cities(api: Client): Promise<{ letter: string; cities: unknown[] }[]> {
  const reply = Client.ok(await api.form('/api/post_ruvo_getcity', {}));
  return Array.isArray(reply.data) ? [] : reply.data.data;
}

export async function searchStores(api: Client, city: City, keyword: string, position: Position) {
  const reply = Client.ok(await api.form('/api/post_ruvo_store', {
    cityname: city.cityNameZh, gbcitycode: city.gbCityCode, keyword, user_lat: position.lat, user_lng: position.lng,
  }));
  return distances(reply.data);
}

export async function nearbyStores(api: Client, position: Position) {
  const reply = Client.ok(await api.form('/api/post_ruvo_store_lbs', { user_lat: position.lat, user_lng: position.lng }));
  return distances(reply.data);
}

function distances(stores: Schemas['Store'][] | []): number[] {
  return stores.map((store) => store.distance);
}

// menu.js
export async function menu(api: Client, storecode: string, date: string) {
  const sections: Schemas['MenuSection'][] = Client.ok(await api.form('/api/post_menu_list', { date, storecode })).data;
  return sections.map((section) => ({
    icon: section.icon,
    name: section.name,
    dishes: section.children.map((product) => ({
      product_id: product.product_id, name: product.name, remark: product.remark, image: product.image,
      unit_price: product.unit_price, choices: product.is_multiple ? product.grandchild.map((choice) => choice.product_id) : [],
    })),
  }));
}

// checkout.js: the order body as orderBody() makes it
type Entry = Schemas['BasketEntry'];

function orderBody(phone: string, type: string, remark: string, store: Schemas['Store'], city: City | null,
                   data: Entry[]) {
  return {
    phone, type: Number(type), remark, data,
    store_name: String(store.storename || ''), store_code: String(store.storecode),
    store_address: String(store.address || ''), store_phone: String(store.phone || ''),
    city_name: city ? city.cityNameZh : '', city_code: city ? String(city.gbCityCode) : '',
  };
}

export function entry(product_id: number, num: number, unit_price: number, coupon_id: number[]): Entry {
  return { product_id, num, unit_price, coupon_id };
}

export async function voucherOrder(api: Client, ...order: Parameters<typeof orderBody>): Promise<number> {
  return Client.ok(await api.json('/api/post_coupon_sale_order', orderBody(...order))).order_id;
}

export async function paidOrder(api: Client, ...order: Parameters<typeof orderBody>) {
  const reply = Client.ok(await api.json('/api/create_sale_order', orderBody(...order)));
  return { order_id: reply.order_id, name: reply.order_name };
}

// payment.js
export async function requestPayment(api: Client, orderId: number, storeName: string): Promise<string | undefined> {
  const reply = await api.json('/api/wechat_jsapi_payment', { order_id: orderId, description: `${storeName}点餐` });
  return reply.code === 200 ? undefined : String(reply.message || '微信支付没有受理');
}

export async function isPaid(api: Client, orderId: number): Promise<boolean> {
  return (await api.form('/api/post_order_is_paid', { order_id: String(orderId) })).code === 200;
}

export async function markPaid(api: Client, orderId: number): Promise<void> {
  await api.form('/api/post_change_sale_order_state', { order_id: String(orderId) });
}

// orders.js and checkout.js
export async function orderList(api: Client) {
  const orders: Schemas['OrderEntry'][] = Client.ok(await api.form('/api/post_sale_order_list', {})).data;
  return orders.map((order) => ({
    order_id: order.order_id, state: order.state, store_name: order.store_name, image: order.image,
    product_name: order.product_name, quantity: order.quantity, amount: order.amount,
    create_date: order.create_date, name: order.name, is_refunded: order.is_refunded,
  }));
}

export async function orderDetail(api: Client, orderId: number): Promise<Schemas['OrderHeader']> {
  const reply = await api.form('/api/post_sale_order_list_line', { order_id: String(orderId) });
  if (!('data' in reply)) throw new Error(reply.message || '找不到这个订单。');
  const order = reply.data;
  order.detail.map((line) => [line.pick_code, line.product_name, line.image, line.coupon_id.length, line.unit_price,
                              line.show_remark]);
  [order.name, order.create_date, order.type, order.phone, order.store_address, order.remark, order.amount,
   order.is_refunded, order.state];
  return order;
}

export async function stillPayable(api: Client, orderId: number): Promise<boolean> {
  const reply = await api.form('/api/post_sale_order_list_line', { order_id: String(orderId) });
  return 'data' in reply && reply.data.state === 'draft';
}

export async function fulfilment(api: Client, orderId: number): Promise<Schemas['OrderState']> {
  const reply: Reply<'/api/post_pay_result'> = await api.form('/api/post_pay_result', { order_id: String(orderId) });
  if (!('data' in reply)) throw new Error(reply.message);
  return Client.ok(reply.data).state;
}

export async function refund(api: Client, order: Schemas['OrderHeader']): Promise<void> {
  Client.ok(await api.form('/api/wechat_jsapi_refund', {
    id: String(order.order_id), out_trade_no: order.name, transaction_id: '',
  }));
}
