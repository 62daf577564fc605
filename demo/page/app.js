// The demo front-end: sign-in, vouchers, stores, menu, basket, payment and pickup codes.
import { Api, ApiError, simulatorControl } from './api.js';

const TOKEN_KEY = 'tessavin.token';
const STATE_KEY = 'tessavin.oauth_state';
const POLL_INTERVAL_MS = 1000;
const PAID_POLLS = 30;
const FULFILMENT_POLLS = 60;
const ORDER_STATES = {
  draft: '待支付', paid: '已支付', pick: '待取餐', done: '已完成', fail: '下单失败', cancel: '已取消',
};
const LINE_STATES = { wait: '制作中', success: '已出餐', fail: '失败', cancel: '已取消' };

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const yuan = (amount) => `¥${Number(amount || 0).toFixed(2)}`;

const state = {
  config: null,
  api: null,
  token: localStorage.getItem(TOKEN_KEY),
  vouchers: [],
  cities: [],
  store: null,
  basket: new Map(), // product_id -> {product_id, name, unit_price, coupons: [{id, name}], paid}
};

// --- small DOM helpers --------------------------------------------------------

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (key === 'class') node.className = value;
    else node[key] = value;
  }
  node.append(...children.filter((child) => child !== null && child !== undefined && child !== false));
  return node;
}

function picture(url, alt) {
  if (!url) return null;
  return el('img', { src: url, alt, loading: 'lazy', onerror: (event) => event.target.remove() });
}

function notice(text) {
  $('notice').textContent = text;
}

function showError(error) {
  const text = error instanceof ApiError ? error.message : `出错了：${error.message || error}`;
  $('error').textContent = text;
  $('error').hidden = false;
  if (error.signedOut) signOut();
}

function clearError() {
  $('error').hidden = true;
  $('error').textContent = '';
}

// Runs an action of the user, showing any failure in plain words.
function action(run) {
  return async (event) => {
    if (event && event.preventDefault) event.preventDefault();
    clearError();
    notice('');
    try {
      await run(event);
    } catch (error) {
      showError(error);
    }
  };
}

// --- sign-in ------------------------------------------------------------------

function signInUrl() {
  const oauthState = crypto.randomUUID().replaceAll('-', '');
  sessionStorage.setItem(STATE_KEY, oauthState);
  const back = new URL(location.pathname, location.origin).href;
  const query = new URLSearchParams({
    appid: state.config.app_id,
    redirect_uri: back,
    response_type: 'code',
    scope: 'snsapi_userinfo',
    state: oauthState,
  });
  return `${state.config.wechat_authorize_url}?${query}#wechat_redirect`;
}

// The code that WeChat's authorisation page handed back, once, if it is ours.
async function takeSignInCode() {
  const query = new URLSearchParams(location.search);
  const code = query.get('code');
  if (!code) return;
  history.replaceState(null, '', location.pathname);
  const expected = sessionStorage.getItem(STATE_KEY);
  sessionStorage.removeItem(STATE_KEY);
  if (!expected || query.get('state') !== expected) {
    throw new ApiError('登录请求已失效，请重新登录。');
  }
  const reply = Api.ok(await state.api.form('/api/post_user_login', { code }), '登录失败');
  state.token = reply.data.token;
  localStorage.setItem(TOKEN_KEY, state.token);
}

async function tokenIsValid() {
  if (!state.token) return false;
  const reply = Api.ok(await state.api.form('/api/post_user_token', { token: state.token }));
  return Boolean(reply.data && reply.data.state);
}

function signOut() {
  localStorage.removeItem(TOKEN_KEY);
  state.token = null;
  $('shop').hidden = true;
  $('who').hidden = true;
  $('sign-in').hidden = false;
}

// --- vouchers -------------------------------------------------------------------

async function loadVouchers() {
  const reply = Api.ok(await state.api.form('/api/post_search_user_coupon', { token: state.token }));
  state.vouchers = reply.data;
  renderVouchers();
}

function renderVouchers() {
  const inBasket = new Set([...state.basket.values()].flatMap((entry) => entry.coupons.map((c) => c.id)));
  const items = state.vouchers.map((voucher) => el('li', { dataset: { code: voucher.code } },
    picture(voucher.image_url, voucher.product_name),
    el('strong', {}, voucher.name || voucher.product_name),
    el('div', { class: 'meta' }, `${voucher.product_name} · 券码 ${voucher.code} · ${voucher.start_date} 至 ${voucher.end_date}`),
    el('button', {
      type: 'button',
      disabled: inBasket.has(voucher.coupon_id) || !state.store,
      title: state.store ? '' : '请先选择门店',
      onclick: () => addVoucher(voucher),
    }, inBasket.has(voucher.coupon_id) ? '已加入购物车' : '用券'),
  ));
  $('voucher-list').replaceChildren(...(items.length ? items : [el('li', { class: 'meta' }, '暂无可用兑换券')]));
}

async function redeem() {
  const code = $('voucher-code').value.trim();
  const reply = await state.api.form('/api/post_exchange_coupon', { token: state.token, code });
  Api.ok(reply, '兑换失败');
  $('voucher-code').value = '';
  notice(`兑换成功：${code}`);
  await loadVouchers();
}

// --- position, cities, stores ------------------------------------------------------

function position() {
  const lat = $('lat').value.trim();
  const lng = $('lng').value.trim();
  if (!lat || !lng || Number.isNaN(Number(lat)) || Number.isNaN(Number(lng))) {
    throw new ApiError('请填写正确的经纬度。');
  }
  return { lat, lng };
}

function locate() {
  if (!navigator.geolocation) throw new ApiError('此浏览器无法定位，请手动填写经纬度。');
  return new Promise((resolve, reject) => {
    navigator.geolocation.getCurrentPosition((found) => {
      $('lat').value = found.coords.latitude.toFixed(6);
      $('lng').value = found.coords.longitude.toFixed(6);
      resolve(findCity());
    }, () => reject(new ApiError('定位失败，请手动填写经纬度。')), { timeout: 10000 });
  });
}

async function findCity() {
  const reply = Api.ok(await state.api.form('/api/post_city_name', position()), '无法确定所在城市');
  const city = reply.data && reply.data.city;
  if (!city) throw new ApiError(`无法确定所在城市：${reply.message}`);
  $('position-city').textContent = `当前位置：${city} ${reply.address || ''}`;
  const match = state.cities.find((c) => c.cityNameZh && (city.startsWith(c.cityNameZh) || c.cityNameZh.startsWith(city)));
  if (match) $('city-select').value = String(match.gbCityCode);
}

async function loadCities() {
  const reply = Api.ok(await state.api.form('/api/post_ruvo_getcity'));
  const groups = (reply.data && reply.data.data) || [];
  if (!groups.length) throw new ApiError('暂时无法获取城市列表，请稍后重试。');
  state.cities = groups.flatMap((group) => group.cities);
  $('city-select').replaceChildren(
    el('option', { value: '' }, '请选择城市'),
    ...groups.map((group) => el('optgroup', { label: group.letter },
      ...group.cities.map((city) => el('option', { value: String(city.gbCityCode) }, city.cityNameZh))))
  );
}

function chosenCity() {
  const code = $('city-select').value;
  return state.cities.find((city) => String(city.gbCityCode) === code) || null;
}

async function searchStores() {
  const city = chosenCity();
  if (!city) throw new ApiError('请先选择城市。');
  const { lat, lng } = position();
  const reply = Api.ok(await state.api.form('/api/post_ruvo_store', {
    cityname: city.cityNameZh, gbcitycode: city.gbCityCode, keyword: $('keyword').value.trim(),
    user_lat: lat, user_lng: lng,
  }));
  renderStores(reply.data);
}

async function nearbyStores() {
  const { lat, lng } = position();
  const reply = Api.ok(await state.api.form('/api/post_ruvo_store_lbs', { user_lat: lat, user_lng: lng }));
  renderStores(reply.data);
}

function renderStores(stores) {
  const items = stores.map((store) => el('li', { dataset: { storecode: store.storecode } },
    el('strong', {}, store.storename || store.storecode),
    el('span', { class: 'meta' }, ` · ${store.distance} 公里`),
    el('div', { class: 'meta' }, `${store.address || ''} ${store.phone || ''}`),
    el('div', { class: 'meta' }, `营业 ${store.starttime || '-'}–${store.endtime || '-'} · `,
      el('span', { class: 'booking' }, store.boolOpenTime ? '可预约' : '暂不可预约')),
    el('button', { type: 'button', onclick: action(() => chooseStore(store)) }, '选择此门店'),
  ));
  $('store-list').replaceChildren(...(items.length ? items : [el('li', { class: 'meta' }, '没有找到门店')]));
}

// --- menu -------------------------------------------------------------------------

async function chooseStore(store) {
  state.store = store;
  state.basket.clear();
  $('menu-store').textContent = store.storename;
  $('menu').hidden = false;
  renderBasket();
  await loadMenu();
}

async function loadMenu() {
  const reply = Api.ok(await state.api.form('/api/post_menu_list', {
    date: $('menu-date').value, storecode: state.store.storecode,
  }));
  const types = reply.data.map((type) => el('div', { class: 'menu-type' },
    el('h3', {}, picture(type.icon, '') || '', type.name),
    el('ul', { class: 'cards' }, ...type.children.map(menuItem)),
  ));
  $('menu-types').replaceChildren(...(types.length ? types : [el('p', { class: 'meta' }, '该门店今天没有可售商品')]));
}

function menuItem(product) {
  const item = el('li', { dataset: { productId: String(product.product_id) } },
    picture(product.image, product.name),
    el('strong', {}, product.name),
    el('span', { class: 'meta' }, ` ${yuan(product.unit_price)}`),
    product.remark ? el('div', { class: 'meta' }, product.remark) : null,
  );
  if (!product.is_multiple) {
    item.append(el('button', { type: 'button', onclick: () => addPaid(product.product_id, product.name, product.unit_price) }, '加入购物车'));
    return item;
  }
  // A multiple-choice product: the customer picks one of its choices at the product's price.
  const group = `choice-${product.product_id}`;
  const choices = product.grandchild.map((choice, index) => el('label', {},
    el('input', { type: 'radio', name: group, value: String(choice.product_id), checked: index === 0 }), ` ${choice.name}`));
  item.append(el('div', { class: 'row' }, ...choices), el('button', {
    type: 'button',
    onclick: () => {
      const picked = item.querySelector(`input[name="${group}"]:checked`);
      const choice = product.grandchild.find((c) => String(c.product_id) === picked.value);
      addPaid(choice.product_id, `${product.name}（${choice.name}）`, product.unit_price);
    },
  }, '加入购物车'));
  return item;
}

// --- basket and order ----------------------------------------------------------------

function basketEntry(productId, name) {
  if (!state.basket.has(productId)) {
    state.basket.set(productId, { product_id: productId, name, unit_price: 0, coupons: [], paid: 0 });
  }
  return state.basket.get(productId);
}

function addPaid(productId, name, unitPrice) {
  const entry = basketEntry(productId, name);
  entry.unit_price = unitPrice;
  entry.paid += 1;
  renderBasket();
}

function addVoucher(voucher) {
  basketEntry(voucher.product_id, voucher.product_name).coupons.push({ id: voucher.coupon_id, name: voucher.name });
  renderBasket();
}

function removeUnit(entry) {
  if (entry.paid > 0) entry.paid -= 1;
  else entry.coupons.pop();
  if (!entry.paid && !entry.coupons.length) state.basket.delete(entry.product_id);
  renderBasket();
}

const basketTotal = () => [...state.basket.values()].reduce((sum, e) => sum + e.paid * e.unit_price, 0);
const paidUnits = () => [...state.basket.values()].reduce((sum, e) => sum + e.paid, 0);

function renderBasket() {
  const entries = [...state.basket.values()];
  $('basket').hidden = !state.store;
  $('basket-list').replaceChildren(...entries.map((entry) => el('li', { dataset: { productId: String(entry.product_id) } },
    el('strong', {}, entry.name),
    el('div', { class: 'meta' },
      entry.coupons.length ? `兑换券 ×${entry.coupons.length}` : '',
      entry.coupons.length && entry.paid ? ' + ' : '',
      entry.paid ? `付费 ×${entry.paid}（${yuan(entry.unit_price)}/份）` : ''),
    el('button', { type: 'button', class: 'secondary', onclick: () => removeUnit(entry) }, '减一份'),
  )));
  $('basket-total').textContent = yuan(basketTotal());
  $('submit-order').disabled = entries.length === 0;
  renderVouchers();
}

function orderBody() {
  const city = chosenCity();
  const store = state.store;
  return {
    token: state.token,
    phone: $('phone').value.trim(),
    type: Number(document.querySelector('input[name="type"]:checked').value),
    store_name: store.storename || '',
    store_code: store.storecode,
    store_address: store.address || '',
    store_phone: store.phone || '',
    city_name: city ? city.cityNameZh : '',
    city_code: city ? String(city.gbCityCode) : '',
    remark: $('remark').value.trim(),
    data: [...state.basket.values()].map((entry) => ({
      product_id: entry.product_id,
      num: entry.coupons.length + entry.paid,
      unit_price: entry.unit_price,
      coupon_id: entry.coupons.map((coupon) => coupon.id),
    })),
  };
}

async function submitOrder() {
  if (!$('order-form').reportValidity()) return;
  const body = orderBody();
  const total = basketTotal();
  const voucherOnly = paidUnits() === 0;
  const route = voucherOnly ? '/api/post_coupon_sale_order' : '/api/create_sale_order';
  const reply = Api.ok(await state.api.json(route, body), '下单失败');
  state.basket.clear();
  renderBasket();
  await loadVouchers();
  await loadOrders();
  if (voucherOnly) {
    notice('兑换券下单成功，正在出餐…');
    await followFulfilment(reply.order_id);
  } else {
    await requestPayment({ order_id: reply.order_id, name: reply.order_name, amount: total });
  }
}

// --- payment -----------------------------------------------------------------------

let paySheetChoice = null;

async function requestPayment(order) {
  const reply = await state.api.json('/api/wechat_jsapi_payment', {
    token: state.token, order_id: order.order_id, description: `${state.store ? state.store.storename : '门店'}点餐`,
  });
  Api.ok(reply, '无法发起微信支付');
  // Inside WeChat the client's payment sheet would open with reply.data; the WeChat Pay
  // simulator stands in for it here.
  $('pay-order').textContent = order.name;
  $('pay-amount').textContent = yuan(order.amount);
  $('pay-sheet').hidden = false;
  const confirmed = await new Promise((resolve) => { paySheetChoice = resolve; });
  $('pay-sheet').hidden = true;
  if (!confirmed) {
    notice('订单未支付，5 分钟内未支付将自动取消。');
    await loadOrders();
    return;
  }
  await simulatorControl(state.config.wechat_pay_url, 'pay', { out_trade_no: order.name });
  notice('支付完成，正在确认…');
  await waitUntilPaid(order.order_id);
  const change = await state.api.form('/api/post_change_sale_order_state', { order_id: order.order_id });
  if (change.code === 200 && change.state === '') throw new ApiError('订单已支付，但门店下单失败，请联系客服。');
  await followFulfilment(order.order_id);
}

async function waitUntilPaid(orderId) {
  for (let poll = 0; poll < PAID_POLLS; poll += 1) {
    const reply = await state.api.form('/api/post_order_is_paid', { token: state.token, order_id: orderId });
    if (reply.code === 200) return;
    await sleep(POLL_INTERVAL_MS);
  }
  throw new ApiError('暂未收到支付结果，请稍后在订单列表中查看。');
}

// --- fulfilment and orders -------------------------------------------------------------

async function followFulfilment(orderId) {
  $('progress').hidden = false;
  for (let poll = 0; poll < FULFILMENT_POLLS; poll += 1) {
    const result = (await state.api.form('/api/post_pay_result', { token: state.token, order_id: orderId })).data;
    Api.ok(result, '无法查询出餐结果');
    renderProgress(result);
    if (['done', 'fail', 'cancel'].includes(result.state)) break;
    await sleep(POLL_INTERVAL_MS);
  }
  await loadOrders();
}

function renderProgress(result) {
  $('progress-state').replaceChildren(el('span', { class: `state state-${result.state}` }, ORDER_STATES[result.state] || result.state));
  $('progress-lines').replaceChildren(...result.data.map((line) => el('li', {},
    el('strong', {}, line.product_name),
    el('span', { class: 'meta' }, ` ${line.coupon_id.length ? '兑换券' : yuan(line.unit_price)} · ${LINE_STATES[line.detail_state] || line.detail_state}`),
    line.pick_code ? el('div', {}, '取餐码 ', el('span', { class: 'pick-code' }, line.pick_code)) : null,
    line.show_remark ? el('div', { class: 'meta' }, line.show_remark) : null,
  )));
  if (result.state === 'done') notice('出餐完成，请凭取餐码取餐。');
  if (result.state === 'fail') showError(new ApiError('门店未能接单，款项将原路退回。'));
}

async function loadOrders() {
  const reply = Api.ok(await state.api.form('/api/post_sale_order_list', { token: state.token }));
  const items = reply.data.map((order) => el('li', { dataset: { orderId: String(order.order_id), state: order.state } },
    el('strong', {}, `${order.product_name}${order.quantity > 1 ? ` 等 ${order.quantity} 份` : ''}`),
    ' ', el('span', { class: `state state-${order.state}` }, ORDER_STATES[order.state] || order.state),
    el('div', { class: 'meta' }, `${order.store_name} · ${order.create_date} · ${yuan(order.amount)} · 订单号 ${order.name}`),
    order.state === 'draft' ? el('button', {
      type: 'button', onclick: action(() => requestPayment(order)),
    }, '继续支付') : null,
  ));
  $('order-list').replaceChildren(...(items.length ? items : [el('li', { class: 'meta' }, '还没有订单')]));
}

// --- keyword lists ----------------------------------------------------------------------

async function keywordChips(type, target, onPick) {
  const reply = Api.ok(await state.api.form('/api/post_keyword_config', { type }));
  $(target).replaceChildren(...reply.data.filter(Boolean).map((word) =>
    el('button', { type: 'button', onclick: () => onPick(word) }, word)));
}

// --- start -------------------------------------------------------------------------------

async function loadConfig() {
  let response;
  try {
    response = await fetch('config.json', { cache: 'no-store' });
  } catch {
    throw new ApiError('无法读取演示配置 config.json。');
  }
  if (!response.ok) throw new ApiError('缺少演示配置 config.json，请用 make run 启动演示。');
  return response.json();
}

async function showShop() {
  $('sign-in').hidden = true;
  $('shop').hidden = false;
  const info = await state.api.form('/api/post_user_info', { token: state.token });
  $('user-name').textContent = info.name || '';
  $('who').hidden = false;
  const defaults = state.config.position || {};
  $('lat').value ||= defaults.lat ?? '';
  $('lng').value ||= defaults.lng ?? '';
  $('menu-date').value ||= new Date().toLocaleDateString('sv');
  await Promise.all([
    loadVouchers(),
    loadOrders(),
    loadCities(),
    keywordChips(state.config.keyword_type || 'hot_search', 'keywords', (word) => { $('keyword').value = word; }),
    keywordChips(state.config.remark_type || 'remark', 'remarks', (word) => {
      $('remark').value = [$('remark').value.trim(), word].filter(Boolean).join('，');
    }),
  ]);
}

function wire() {
  $('sign-in-button').addEventListener('click', () => { location.href = signInUrl(); });
  $('sign-out').addEventListener('click', signOut);
  $('redeem-form').addEventListener('submit', action(redeem));
  $('position-form').addEventListener('submit', action(findCity));
  $('locate').addEventListener('click', action(locate));
  $('store-form').addEventListener('submit', action(searchStores));
  $('nearby').addEventListener('click', action(nearbyStores));
  $('menu-date').addEventListener('change', action(loadMenu));
  $('order-form').addEventListener('submit', action(submitOrder));
  $('refresh-orders').addEventListener('click', action(async () => { await loadOrders(); await loadVouchers(); }));
  $('pay-confirm').addEventListener('click', () => paySheetChoice && paySheetChoice(true));
  $('pay-cancel').addEventListener('click', () => paySheetChoice && paySheetChoice(false));
}

async function start() {
  state.config = await loadConfig();
  state.api = new Api(state.config.api_url || '');
  await takeSignInCode();
  if (await tokenIsValid()) {
    await showShop();
  } else {
    signOut();
  }
}

wire();
action(start)().finally(() => { document.body.dataset.ready = 'true'; });
