// What the customer has chosen and entered, kept across reloads in localStorage.
const KEY = 'tessavin.demo';

const saved = (() => {
  try {
    return JSON.parse(localStorage.getItem(KEY)) || {};
  } catch {
    return {};
  }
})();

export const state = {
  config: null,
  api: null,
  token: localStorage.getItem('tessavin.token'),
  vouchers: [],
  cities: [],
  menu: [],
  position: null,
  city: saved.city || null, // {gbCityCode, cityNameZh}
  store: saved.store || null,
  // key -> {key, product_id, offer_id (a choice's offer), name, image, unit_price, qty}
  lines: new Map(saved.lines || []),
  usedVouchers: saved.usedVouchers || [], // coupon ids the customer chose to use
  form: saved.form || { phone: '', type: '1', remark: '' },
  pendingOrder: saved.pendingOrder || null, // the order made from this basket, not yet paid
};

export function save() {
  localStorage.setItem(KEY, JSON.stringify({
    city: state.city,
    store: state.store,
    lines: [...state.lines],
    usedVouchers: state.usedVouchers,
    form: state.form,
    pendingOrder: state.pendingOrder,
  }));
}

export function setToken(token) {
  state.token = token;
  if (token) localStorage.setItem('tessavin.token', token);
  else localStorage.removeItem('tessavin.token');
}
