// Store choice: the customer's position (or a fallback), the city list, keyword search and nearby stores.
import { Api, ApiError } from './api.js';
import { $, el } from './dom.js';
import { save, state } from './state.js';

// Stores further than this are not "nearby"; the city list finds them.
const NEARBY_KM = 20;
const LOCATE_TIMEOUT_MS = 5000;
const STORES_FOUND = '获取店铺信息成功';

function shanghaiMinutes(now = new Date()) {
  const [hours, minutes] = now.toLocaleTimeString('en-GB', { timeZone: 'Asia/Shanghai', hour12: false })
    .split(':').map(Number);
  return hours * 60 + minutes;
}

function minutesOf(text) {
  const match = /^(\d{1,2}):(\d{2})/.exec(text || '');
  return match ? Number(match[1]) * 60 + Number(match[2]) : null;
}

function isOpen(store) {
  const start = minutesOf(store.starttime);
  const end = minutesOf(store.endtime);
  if (start === null || end === null) return false;
  const now = shanghaiMinutes();
  return start <= end ? start <= now && now <= end : now >= start || now <= end;
}

const hours = (store) => `${store.starttime || '--'}–${store.endtime || '--'}`;

// Why the store takes no order now ({label, reason}), or null: its own hours, Shanghai time, and the
// agent's booking flag. The page asks this itself; it never waits for the service to refuse.
export function closure(store) {
  if (!store) return null;
  if (!isOpen(store)) {
    return { label: '已打烊', reason: `${store.storename || '门店'}已打烊，营业时间 ${hours(store)}，暂不能下单。` };
  }
  if (!store.boolOpenTime) return { label: '暂停接单', reason: `${store.storename || '门店'}暂不可预约，暂不能下单。` };
  return null;
}

// The chosen store as the agent lists it now, found as the service finds it (by name in its city): its
// booking flag and hours change through the day. Without an answer the store stays as it was listed.
export async function refreshStore() {
  const { store } = state;
  const city = store.city || state.city;
  if (!city) return;
  const where = state.position || { lat: String(store.lat), lng: String(store.lng) };
  try {
    const stores = Api.listed(await state.api.form('/api/post_ruvo_store', {
      cityname: city.cityNameZh, gbcitycode: city.gbCityCode, keyword: store.storename || '',
      user_lat: where.lat, user_lng: where.lng,
    }), STORES_FOUND);
    const listed = stores.find((candidate) => candidate.storecode === store.storecode);
    if (listed && state.store === store) {
      state.store = { ...store, ...listed };
      save();
    }
  } catch (error) {
    if (error.signedOut) throw error;
  }
}

// The browser's position, else the configured one with a note saying so.
function browserPosition() {
  return new Promise((resolve) => {
    if (!navigator.geolocation) {
      resolve(null);
      return;
    }
    navigator.geolocation.getCurrentPosition(
      (found) => resolve({ lat: found.coords.latitude.toFixed(6), lng: found.coords.longitude.toFixed(6) }),
      () => resolve(null),
      { timeout: LOCATE_TIMEOUT_MS, maximumAge: 60000 },
    );
  });
}

export async function locate() {
  const found = await browserPosition();
  const fallback = state.config.position || {};
  state.position = found || { lat: String(fallback.lat), lng: String(fallback.lng) };
  $('position-note').hidden = Boolean(found);
  $('position-note').textContent = found ? '' : `未能获取您的位置，已按${fallback.name || '默认位置'}显示附近门店；也可以选择城市查找。`;
  await cityOfPosition();
}

let positionCity = null; // the city of the position, when the city list has it: that of the nearby stores

async function cityOfPosition() {
  const reply = Api.ok(await state.api.form('/api/post_city_name', state.position), '无法确定所在城市');
  const name = reply.data && reply.data.city;
  const match = name && state.cities.find((city) => name.startsWith(city.cityNameZh) || city.cityNameZh.startsWith(name));
  positionCity = match ? cityOf(match) : null;
  if (match && !state.city) chooseCity(match);
}

// A city the customer picked from the list: its stores are listed next, at once.
let cityPicked = false;
export function takePickedCity() {
  const picked = cityPicked;
  cityPicked = false;
  return picked;
}

export async function loadCities() {
  if (state.cities.length) return;
  const reply = Api.ok(await state.api.form('/api/post_ruvo_getcity'));
  const groups = (reply.data && reply.data.data) || [];
  if (!groups.length) throw new ApiError(`${reply.message || '暂时无法获取城市列表'}，请稍后重试。`);
  state.cities = groups.flatMap((group) => group.cities);
  renderCities(groups);
}

function renderCities(groups) {
  $('city-index').replaceChildren(...groups.map((group) =>
    el('a', { href: `#city-${group.letter}`, onclick: (event) => {
      event.preventDefault();
      $(`city-${group.letter}`).scrollIntoView({ block: 'start' });
    } }, group.letter)));
  $('city-groups').replaceChildren(...groups.map((group) => el('section', { class: 'city-group' },
    el('h3', { id: `city-${group.letter}` }, group.letter),
    el('ul', {}, ...group.cities.map((city) => el('li', {},
      el('button', { type: 'button', class: 'city', dataset: { code: String(city.gbCityCode) },
        onclick: () => { chooseCity(city); cityPicked = true; location.hash = '#/stores'; } }, city.cityNameZh)))))));
}

export function showCurrentCity() {
  for (const button of $('city-groups').querySelectorAll('.city')) {
    button.classList.toggle('current', Boolean(state.city) && button.dataset.code === String(state.city.gbCityCode));
  }
  $('current-city').textContent = state.city ? `当前城市：${state.city.cityNameZh}` : '请选择您所在的城市';
}

const cityOf = (city) => ({ gbCityCode: city.gbCityCode, cityNameZh: city.cityNameZh });

function chooseCity(city) {
  state.city = cityOf(city);
  save();
  $('city-name').textContent = city.cityNameZh;
}

const byDistance = (stores) => [...stores].sort((a, b) => Number(a.distance) - Number(b.distance));

export async function searchStores() {
  if (!state.city) throw new ApiError('请先选择城市。');
  if (!state.position) await locate();
  const keyword = $('keyword').value.trim();
  const stores = Api.listed(await state.api.form('/api/post_ruvo_store', {
    cityname: state.city.cityNameZh, gbcitycode: state.city.gbCityCode, keyword,
    user_lat: state.position.lat, user_lng: state.position.lng,
  }), STORES_FOUND);
  $('store-heading').textContent = keyword ? `${state.city.cityNameZh}的“${keyword}”门店` : `${state.city.cityNameZh}的门店`;
  renderStores(byDistance(stores), state.city, keyword ? '没有找到符合条件的门店，换个关键字试试。' : '这个城市暂时没有门店。');
}

export async function nearbyStores() {
  const stores = Api.listed(await state.api.form('/api/post_ruvo_store_lbs', {
    user_lat: state.position.lat, user_lng: state.position.lng,
  }), STORES_FOUND);
  const near = byDistance(stores).filter((store) => Number(store.distance) <= NEARBY_KM);
  $('store-heading').textContent = `附近门店（${NEARBY_KM} 公里内）`;
  renderStores(near, positionCity || state.city, `${NEARBY_KM} 公里内没有门店，请选择城市查找。`);
}

function badge(text, on) {
  return el('span', { class: `badge ${on ? 'on' : 'off'}` }, text);
}

// The stores of `city` (the order names it, and the service finds the store in it again).
function renderStores(stores, city, emptyText) {
  const items = stores.map((store) => {
    const open = isOpen(store);
    const closed = closure(store);
    return el('li', { class: 'store', dataset: { storecode: store.storecode } },
      el('div', { class: 'store-head' },
        el('strong', {}, store.storename || store.storecode),
        el('span', { class: 'distance' }, `${store.distance} 公里`)),
      el('p', { class: 'meta' }, store.address || ''),
      el('p', { class: 'badges' },
        badge(open ? '营业中' : '已打烊', open),
        badge(store.boolOpenTime ? '可预约' : '暂不可预约', store.boolOpenTime),
        el('span', { class: 'meta' }, hours(store))),
      closed
        ? el('button', { type: 'button', class: 'primary', disabled: true, title: closed.reason }, closed.label)
        : el('button', { type: 'button', class: 'primary', onclick: () => chooseStore({ ...store, city }) }, '去点餐'));
  });
  $('store-list').replaceChildren(...(items.length ? items : [el('li', { class: 'empty' }, emptyText)]));
}

function chooseStore(store) {
  if (!state.store || state.store.storecode !== store.storecode) {
    // Another store's menu: the vouchers chosen stay, the dishes go.
    state.lines.clear();
    state.pendingOrder = null;
  }
  state.store = store;
  save();
  location.hash = '#/menu';
}
