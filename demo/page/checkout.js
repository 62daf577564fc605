// The basket screen: lines with steppers, the vouchers that fit them, pickup, phone and remark, then the order.
import { Api, ApiError } from './api.js';
import {
  addUnit, allocation, dropVoucher, emptyBasket, isUsed, lineFor, orderEntries, setQty, totals, useVoucher,
} from './basket.js';
import { $, clearMessages, el, picture, showError, yuan } from './dom.js';
import { pay } from './payment.js';
import { closure } from './places.js';
import { save, state } from './state.js';

const PHONE = /^1\d{10}$/;

export function renderBasket() {
  $('basket-store').textContent = state.store ? state.store.storename : '';
  $('basket-store-address').textContent = state.store ? state.store.address || '' : '';
  const { byLine } = allocation();
  const lines = [...state.lines.values()];
  $('basket-list').replaceChildren(...lines.map((line) => {
    const vouchers = byLine.get(line.key).length;
    const paid = line.qty - vouchers;
    return el('li', { class: 'line', dataset: { key: line.key, productId: String(line.product_id) } },
      picture(line.image, line.name),
      el('div', { class: 'line-text' },
        el('strong', {}, line.name),
        el('small', { class: 'line-detail' },
          vouchers ? el('span', { class: 'badge on' }, `兑换券 ×${vouchers}`) : null,
          paid ? ` ${yuan(line.unit_price)} × ${paid}` : null)),
      el('div', { class: 'stepper' },
        el('button', { type: 'button', class: 'step', ariaLabel: `减少 ${line.name}`,
          onclick: () => { setQty(line.key, line.qty - 1); renderBasket(); } }, '−'),
        el('span', { class: 'qty' }, String(line.qty)),
        el('button', { type: 'button', class: 'step plus', ariaLabel: `增加 ${line.name}`,
          onclick: () => { addUnit(line); renderBasket(); } }, '+')));
  }));
  $('basket-empty').hidden = lines.length > 0;
  renderVoucherChoices();
  const { amount, count } = totals();
  $('basket-total').textContent = yuan(amount);
  const closed = closure(state.store);
  $('checkout-closed').hidden = !closed;
  $('checkout-closed').textContent = closed ? closed.reason : '';
  $('submit-order').disabled = count === 0 || Boolean(closed);
  $('submit-order').textContent = state.pendingOrder ? '重新发起支付' : amount > 0 ? '提交订单并支付' : '提交订单';
}

function renderVoucherChoices() {
  const items = state.vouchers.map((voucher) => {
    const used = isUsed(voucher);
    const sold = Boolean(lineFor(voucher.product_id));
    return el('li', { class: `voucher-choice${used ? ' used' : ''}`, dataset: { code: voucher.code } },
      el('div', {},
        el('strong', {}, voucher.name || voucher.product_name),
        el('small', {}, sold ? `可兑换 1 份${voucher.product_name}` : `本店暂不供应${voucher.product_name}`)),
      el('button', {
        type: 'button', class: used ? 'secondary' : 'primary small', disabled: !sold && !used,
        ariaPressed: String(used),
        onclick: () => { (used ? dropVoucher : useVoucher)(voucher); renderBasket(); },
      }, used ? '取消使用' : '使用'));
  });
  $('basket-vouchers').replaceChildren(...(items.length ? items : [el('li', { class: 'empty' }, '暂无可用兑换券')]));
}

export function fillForm() {
  $('phone').value = state.form.phone;
  $('remark').value = state.form.remark;
  document.querySelector(`input[name="type"][value="${state.form.type}"]`).checked = true;
}

function keepForm() {
  state.form = {
    phone: $('phone').value.trim(),
    remark: $('remark').value.trim(),
    type: document.querySelector('input[name="type"]:checked').value,
  };
  save();
}

function orderBody() {
  const store = state.store;
  const city = store.city || state.city;
  return {
    phone: state.form.phone,
    type: Number(state.form.type),
    store_name: store.storename || '',
    store_code: store.storecode,
    store_address: store.address || '',
    store_phone: store.phone || '',
    city_name: city ? city.cityNameZh : '',
    city_code: city ? String(city.gbCityCode) : '',
    remark: state.form.remark,
    data: orderEntries(),
  };
}

// Makes the order once; a failed payment keeps the basket and the order, so "重新发起支付" retries it.
export async function submitOrder() {
  keepForm();
  clearMessages('phone');
  const closed = closure(state.store);
  if (closed) throw new ApiError(closed.reason);
  if (!PHONE.test(state.form.phone)) {
    $('phone').focus({ preventScroll: true });
    showError('phone', new ApiError('请填写 11 位手机号，用于取餐通知。'));
    return;
  }
  const { amount, paidUnits } = totals();
  if (paidUnits === 0) {
    const reply = Api.ok(await state.api.json('/api/post_coupon_sale_order', orderBody()), '下单失败，请稍后重试。');
    emptyBasket();
    location.hash = `#/order/${reply.order_id}`;
    return;
  }
  if (state.pendingOrder && !(await stillPayable(state.pendingOrder))) state.pendingOrder = null;
  if (!state.pendingOrder) {
    const reply = Api.ok(await state.api.json('/api/create_sale_order', orderBody()), '下单失败，请稍后重试。');
    // The order holds the vouchers it spent: they stay in the basket while it waits for its payment.
    state.pendingOrder = {
      order_id: reply.order_id, name: reply.order_name, amount, vouchers: state.vouchers.filter(isUsed),
    };
    save();
  }
  // From here on a failure leaves the basket as it is, with its order to pay again.
  renderBasket();
  const order = state.pendingOrder;
  await pay(order, state.store.storename);
  emptyBasket();
  location.hash = `#/order/${order.order_id}`;
}

async function stillPayable(order) {
  const reply = await state.api.form('/api/post_sale_order_list_line', { order_id: order.order_id });
  return Boolean(reply.data && reply.data.state === 'draft');
}

export function wireBasket() {
  for (const id of ['phone', 'remark']) $(id).addEventListener('input', keepForm);
  for (const radio of document.querySelectorAll('input[name="type"]')) radio.addEventListener('change', keepForm);
  $('phone').addEventListener('input', () => clearMessages('phone'));
  // The fixed checkout bar grows with its messages: the form can always scroll clear of it.
  const bar = document.querySelector('.checkout-bar');
  new ResizeObserver(() => {
    if (bar.offsetHeight) document.documentElement.style.setProperty('--checkout-bar-height', `${bar.offsetHeight}px`);
  }).observe(bar);
}
