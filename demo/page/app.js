// The ordering page: one screen at a time, in the order a customer meets them, routed by the address's hash.
import { Api, ApiError } from './api.js';
import { emptyBasket, useVoucher } from './basket.js';
import { fillForm, renderBasket, submitOrder, wireBasket } from './checkout.js';
import { $, action, clearMessages, el, picture, say, showError, whenSignedOut } from './dom.js';
import { loadMenu, renderBar, watchMenuScroll, wireChoiceSheet } from './menu.js';
import { leaveOrder, loadOrders, showCurrentOrder, showOrder, wireRefundSheet } from './orders.js';
import { wirePaySheet } from './payment.js';
import {
  loadCities, locate, nearbyStores, refreshStore, searchStores, showCurrentCity, takePickedCity,
} from './places.js';
import { save, setToken, state } from './state.js';

const STATE_KEY = 'tessavin.oauth_state';

// --- screens --------------------------------------------------------------------------

const SCREENS = {
  'sign-in': { enter: () => {} },
  home: { enter: action('vouchers', loadHome, '暂时无法读取兑换券，请稍后重试。') },
  stores: { enter: action('stores', enterStores, '暂时无法查询门店，请稍后重试。'), back: '#/home' },
  cities: { enter: action('cities', async () => { await loadCities(); showCurrentCity(); }), back: '#/stores' },
  menu: { enter: action('menu', enterMenu, '门店菜单暂时无法加载，请稍后重试。'), back: '#/stores', needs: 'store' },
  basket: { enter: action('checkout', enterBasket, '暂时无法读取兑换券，请稍后重试。'), back: '#/menu', needs: 'store' },
  orders: { enter: action('orders', loadOrders, '暂时无法读取订单，请稍后重试。') },
  order: { enter: (id) => action('order', () => showOrder(Number(id)), '暂时无法读取订单，请稍后重试。')(), back: '#/orders' },
};

function route() {
  const [name, arg] = location.hash.replace(/^#\/?/, '').split('/');
  if (!state.token) return { name: 'sign-in' };
  if (!SCREENS[name] || name === 'sign-in') return { name: 'home' };
  if (SCREENS[name].needs === 'store' && !state.store) return { name: 'stores' };
  return { name, arg };
}

let shows = 0; // the latest show() is the one that marks its screen entered

async function show() {
  const shown = ++shows;
  const { name, arg } = route();
  const screen = SCREENS[name];
  // The address names the screen shown, so that going to the asked one later is a change of hash.
  const address = arg ? `#/${name}/${arg}` : `#/${name}`;
  if (location.hash !== address) history.replaceState(null, '', address);
  leaveOrder();
  for (const section of document.querySelectorAll('.screen')) section.hidden = section.id !== `screen-${name}`;
  const section = $(`screen-${name}`);
  $('bar').hidden = name === 'sign-in';
  $('title').textContent = section.dataset.title;
  $('back').hidden = !screen.back;
  $('back').onclick = () => { location.hash = screen.back; };
  $('tabs').hidden = !section.dataset.tab;
  for (const tab of $('tabs').querySelectorAll('a')) {
    tab.classList.toggle('active', tab.dataset.tab === section.dataset.tab);
  }
  delete document.body.dataset.screen;
  window.scrollTo(0, 0);
  await screen.enter(arg);
  // The screen has its content (or its error): what the browser tests wait for.
  if (shown === shows) document.body.dataset.screen = name;
}

// --- sign-in ------------------------------------------------------------------------------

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
  history.replaceState(null, '', location.pathname + '#/home');
  const expected = sessionStorage.getItem(STATE_KEY);
  sessionStorage.removeItem(STATE_KEY);
  if (!expected || query.get('state') !== expected) {
    throw new ApiError('登录请求已失效，请重新登录。');
  }
  const reply = Api.ok(await state.api.form('/api/post_user_login', { code }), '登录失败，请重试。');
  setToken(reply.data.token);
}

async function tokenIsValid() {
  if (!state.token) return false;
  const reply = Api.ok(await state.api.form('/api/post_user_token'));
  return Boolean(reply.data && reply.data.state);
}

function toSignIn() {
  setToken(null);
  if (location.hash === '#/sign-in') show();
  else location.hash = '#/sign-in';
}

function signOut() {
  emptyBasket();
  toSignIn();
}

// A token the service no longer knows: the customer signs in again and finds the basket as it was.
function signedOut(error) {
  showError('sign-in', error);
  toSignIn();
}

// --- home: vouchers and redeeming a code --------------------------------------------------------

async function loadVouchers() {
  const reply = Api.ok(await state.api.form('/api/post_search_user_coupon'));
  const held = (state.pendingOrder ? state.pendingOrder.vouchers : [])
    .filter((voucher) => !reply.data.some((listed) => listed.coupon_id === voucher.coupon_id));
  state.vouchers = [...reply.data, ...held];
  // Vouchers spent or gone since they were chosen are no longer used.
  state.usedVouchers = state.usedVouchers.filter((id) => state.vouchers.some((voucher) => voucher.coupon_id === id));
  save();
}

async function loadHome() {
  $('start-store').textContent = state.store ? `继续在 ${state.store.storename} 点餐` : '选择门店，到店自取';
  $('start-order').href = state.store ? '#/menu' : '#/stores';
  await Promise.all([loadVouchers(), showCurrentOrder()]);
  renderVouchers();
}

function renderVouchers() {
  const items = state.vouchers.map((voucher) => el('li', { class: 'voucher', dataset: { code: voucher.code } },
    picture(voucher.image_url, voucher.product_name),
    el('div', { class: 'voucher-text' },
      el('strong', {}, voucher.name || voucher.product_name),
      el('small', {}, `券码 ${voucher.code}`),
      el('small', {}, voucher.end_date ? `有效期至 ${voucher.end_date}` : '')),
    el('button', { type: 'button', class: 'primary small', onclick: () => goUse(voucher) },
      state.usedVouchers.includes(voucher.coupon_id) ? '已选用' : '去使用')));
  $('voucher-list').replaceChildren(...(items.length ? items : [el('li', { class: 'empty' }, '暂无兑换券，输入兑换码即可兑换。')]));
}

// A voucher goes into the basket; without a store yet, it waits there for the menu.
function goUse(voucher) {
  if (!state.usedVouchers.includes(voucher.coupon_id)) {
    if (state.store && state.menu.length) useVoucher(voucher);
    else {
      state.usedVouchers = [...state.usedVouchers, voucher.coupon_id];
      save();
    }
  }
  location.hash = state.store ? '#/basket' : '#/stores';
}

// Codes have no lower-case letters and no blanks around them: the field writes them so as they are typed.
function normaliseCode() {
  const input = $('voucher-code');
  const typed = input.value;
  const code = typed.toUpperCase().trim();
  if (code === typed) return;
  const caret = (input.selectionStart ?? typed.length) - (typed.length - typed.trimStart().length);
  const at = Math.max(0, Math.min(caret, code.length));
  input.value = code;
  input.setSelectionRange(at, at);
}

async function redeem() {
  const code = $('voucher-code').value.trim().toUpperCase();
  if (!code) throw new ApiError('请输入兑换码。');
  Api.ok(await state.api.form('/api/post_exchange_coupon', { code }), '兑换失败，请核对兑换码。');
  $('voucher-code').value = '';
  say('redeem', `兑换成功：${code}`);
  await Promise.all([loadVouchers(), showCurrentOrder()]);
  renderVouchers();
}

// --- stores, menu, basket ---------------------------------------------------------------------

let located = false;

async function enterStores() {
  $('city-name').textContent = state.city ? state.city.cityNameZh : '选择城市';
  await loadCities();
  const picked = takePickedCity();
  if (!located) {
    await locate();
    located = true;
    if (!picked) await nearbyStores();
  }
  if (picked) {
    $('keyword').value = '';
    await searchStores();
  }
  $('city-name').textContent = state.city ? state.city.cityNameZh : '选择城市';
}

async function enterMenu() {
  await Promise.all([refreshStore(), state.vouchers.length ? null : loadVouchers()]);
  await loadMenu();
}

async function enterBasket() {
  await Promise.all([refreshStore(), loadVouchers()]);
  if (!state.menu.length) await loadMenu();
  fillForm();
  renderBasket();
}

// --- keyword lists -------------------------------------------------------------------------------

async function keywordChips(type, target, onPick) {
  const reply = Api.ok(await state.api.form('/api/post_keyword_config', { type }));
  $(target).replaceChildren(...reply.data.filter(Boolean).map((word) =>
    el('button', { type: 'button', class: 'chip', onclick: () => onPick(word) }, word)));
}

function addRemark(word) {
  const words = $('remark').value.split('，').map((part) => part.trim()).filter(Boolean);
  if (!words.includes(word)) words.push(word);
  $('remark').value = words.join('，');
  $('remark').dispatchEvent(new Event('input'));
}

// --- start ------------------------------------------------------------------------------------

async function loadConfig() {
  let response;
  try {
    response = await fetch('config.json', { cache: 'no-store' });
  } catch {
    throw new ApiError('无法读取页面配置 config.json。');
  }
  if (!response.ok) throw new ApiError('缺少页面配置 config.json，请用 make run 启动。');
  return response.json();
}

function wire() {
  $('sign-in-button').addEventListener('click', () => { location.href = signInUrl(); });
  $('sign-out').addEventListener('click', signOut);
  $('voucher-code').addEventListener('input', () => { clearMessages('redeem'); normaliseCode(); });
  $('redeem-form').addEventListener('submit', action('redeem', redeem, '兑换暂时无法完成，请稍后重试。'));
  $('city-button').addEventListener('click', () => { location.hash = '#/cities'; });
  $('store-search').addEventListener('submit', action('stores', searchStores, '暂时无法查询门店，请稍后重试。'));
  $('nearby').addEventListener('click', action('stores', async () => { await locate(); await nearbyStores(); },
    '暂时无法查询附近门店，请稍后重试。'));
  $('order-form').addEventListener('submit', action('checkout', submitOrder, '下单暂时没有成功，请稍后重试；购物车已为您保留。'));
  $('refresh-orders').addEventListener('click', action('orders', loadOrders, '暂时无法读取订单，请稍后重试。'));
  wireBasket();
  wireChoiceSheet();
  wirePaySheet();
  wireRefundSheet();
  watchMenuScroll();
  whenSignedOut(signedOut);
  window.addEventListener('hashchange', show);
  // Escape closes an open sheet as its own cancel button does.
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    if (!$('choice-sheet').hidden) $('choice-close').click();
    else if (!$('pay-sheet').hidden) $('pay-cancel').click();
    else if (!$('refund-sheet').hidden) $('refund-cancel').click();
  });
  window.addEventListener('pageshow', renderBar);
}

async function start() {
  state.config = await loadConfig();
  state.api = new Api(state.config.api_url || '', () => state.token);
  await takeSignInCode();
  if (!(await tokenIsValid())) setToken(null);
  if (state.token) {
    const info = await state.api.form('/api/post_user_info');
    $('user-name').textContent = info.name || '';
    // Keyword chips are a help: without them the page works all the same.
    await Promise.allSettled([
      keywordChips(state.config.keyword_type || 'hot_search', 'keywords', (word) => {
        $('keyword').value = word;
        $('store-search').requestSubmit();
      }),
      keywordChips(state.config.remark_type || 'remark', 'remarks', addRemark),
    ]);
  }
  await show();
}

wire();
clearMessages('sign-in');
start()
  .catch((error) => {
    // Nothing else could be shown: the sign-in screen tells why and offers to sign in again.
    for (const section of document.querySelectorAll('.screen')) section.hidden = section.id !== 'screen-sign-in';
    showError('sign-in', error);
  })
  .finally(() => { document.body.dataset.ready = 'true'; });
