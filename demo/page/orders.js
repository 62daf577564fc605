// The order list, and one order again: its state, pickup codes, lines, payment and refund.
import { Api, ApiError } from './api.js';
import { $, action, clearMessages, el, picture, say, shanghaiToday, sleep, yuan } from './dom.js';
import { pay } from './payment.js';
import { state } from './state.js';

const POLL_INTERVAL_MS = 1000;
const FULFILMENT_POLLS = 60;
const ORDER_STATES = {
  draft: '待支付', paid: '已支付，制作中', pick: '请取餐', done: '已完成', fail: '下单失败', cancel: '已取消', refund: '已退款',
};
const LIST_STATES = { ...ORDER_STATES, paid: '制作中' };
const LINE_STATES = { wait: '制作中', success: '已出餐', fail: '未能下单', cancel: '已取消' };
const PICKUP = { 1: '外带', 2: '堂食' };
const FINAL = ['done', 'fail', 'cancel', 'refund'];
// What the customer is told: a refund above all; pickup codes stay "请取餐" through the day they were given
// (the service calls the order done once no line waits, before anything was picked up).
function shownState(order) {
  if (order.is_refunded) return 'refund';
  if (order.state === 'done' && String(order.create_date).slice(0, 10) === shanghaiToday()) return 'pick';
  return order.state;
}
const stateText = (order, labels) => labels[shownState(order)] || order.state;

// The list comes in pages counted back from the newest order, each oldest first.
const PAGE_SIZE = 20;

async function orderPage(offset = 0) {
  return Api.ok(await state.api.form('/api/post_sale_order_list', { limit: PAGE_SIZE, offset })).data;
}

// The newest order still on its way (unpaid, being made or waiting for pickup), on the home screen.
export async function showCurrentOrder() {
  const order = (await orderPage()).sort((a, b) => b.order_id - a.order_id)
    .find((candidate) => ['draft', 'paid', 'pick'].includes(shownState(candidate)));
  $('current-order').hidden = !order;
  if (!order) return;
  $('current-order').href = `#/order/${order.order_id}`;
  $('current-order').replaceChildren(
    el('span', {}, el('small', {}, '进行中的订单'), el('strong', {}, `${order.store_name} · ${stateText(order, LIST_STATES)}`)),
    el('span', { class: 'chevron', ariaHidden: 'true' }, '›'));
}

export async function loadOrders() {
  $('order-list').replaceChildren(...await orderItems(0));
}

// The page of list items from ``offset`` on, newest first, with a button for the page after it.
async function orderItems(offset) {
  const orders = await orderPage(offset);
  const newestFirst = orders.sort((a, b) => b.order_id - a.order_id);
  const items = newestFirst.map((order) => el('li',
    { class: 'order', dataset: { orderId: String(order.order_id), state: order.state } },
    el('a', { href: `#/order/${order.order_id}` },
      el('div', { class: 'order-head' },
        el('strong', {}, order.store_name),
        el('span', { class: `state state-${shownState(order)}` }, stateText(order, LIST_STATES))),
      el('div', { class: 'order-body' },
        picture(order.image, order.product_name),
        el('span', {}, `${order.product_name}${order.quantity > 1 ? ` 等 ${order.quantity} 件` : ''}`),
        el('strong', { class: 'price' }, yuan(order.amount))),
      el('small', { class: 'meta' }, `${order.create_date} · 订单号 ${order.name}`))));
  if (!items.length && !offset) return [el('li', { class: 'empty' }, '还没有订单，去点一份吧。')];
  if (orders.length === PAGE_SIZE) {
    const onclick = action('orders', async () => more.replaceWith(...await orderItems(offset + PAGE_SIZE)),
      '暂时无法查询更早的订单，请稍后重试。');
    const more = el('li', { class: 'more' }, el('button', { class: 'secondary wide', type: 'button', onclick }, '更早的订单'));
    items.push(more);
  }
  return items;
}

async function orderDetail(orderId) {
  const reply = await state.api.form('/api/post_sale_order_list_line', { order_id: orderId });
  if (!reply.data) throw new ApiError(reply.message || '找不到这个订单。');
  return reply.data;
}

let shown = null; // the id of the order on screen, so a poll stops when the customer leaves it

export async function showOrder(orderId) {
  shown = orderId;
  const order = await orderDetail(orderId);
  renderOrder(order);
  if (['paid', 'pick'].includes(order.state)) {
    action('order', () => follow(orderId), '暂时无法查询出餐进度，请稍后刷新。')();
  }
}

// Polls the fulfilment while the order is on screen and not final.
async function follow(orderId) {
  for (let poll = 0; poll < FULFILMENT_POLLS && shown === orderId; poll += 1) {
    const result = (await state.api.form('/api/post_pay_result', { order_id: orderId })).data;
    Api.ok(result, '暂时无法查询出餐进度，请稍后刷新。');
    if (FINAL.includes(result.state)) break;
    await sleep(POLL_INTERVAL_MS);
  }
  if (shown === orderId) renderOrder(await orderDetail(orderId));
}

const pickCodes = (order) => order.detail.filter((line) => line.pick_code);

// Refunds: a paid order not yet served, or a failed one.
const refundable = (order) => order.amount > 0 && !order.is_refunded
  && ((order.state === 'paid' && pickCodes(order).length === 0) || order.state === 'fail');

function renderOrder(order) {
  const told = shownState(order);
  const banner = stateText(order, ORDER_STATES);
  const hint = {
    draft: `请在下单后 ${state.config.stale_draft_minutes} 分钟内完成支付，逾期订单将自动取消。`,
    paid: '门店正在为您下单，取餐码稍后显示在这里。',
    pick: '凭取餐码到柜台取餐。',
    done: '感谢光临，欢迎再来。',
    fail: '门店未能接单，可申请退款。',
    cancel: '订单已取消，兑换券已退回。',
    refund: `${yuan(order.refunded_amount)} 将原路退回微信支付。`,
  }[told] || '';
  $('order-banner').className = `banner state-${told}`;
  $('order-banner').replaceChildren(el('strong', { id: 'order-state' }, banner), el('small', {}, hint));
  const codes = pickCodes(order);
  $('pick-codes').hidden = codes.length === 0;
  $('pick-codes').replaceChildren(el('p', {}, '取餐码'), ...codes.map((line) => el('div', { class: 'pick' },
    el('span', { class: 'pick-code' }, line.pick_code), el('small', {}, line.product_name))));
  $('order-store').textContent = order.store_name;
  $('order-lines').replaceChildren(...order.detail.map((line) => el('li', { class: 'line' },
    picture(line.image, line.product_name),
    el('div', { class: 'line-text' },
      el('strong', {}, line.product_name),
      el('small', {}, line.coupon_id.length ? el('span', { class: 'badge on' }, '兑换券') : yuan(line.unit_price),
        line.fail_reason ? ' · 未能下单' : ` · ${line.show_remark || LINE_STATES[line.detail_state] || ''}`),
      // A failed line says why, in the words the service gives.
      line.fail_reason ? el('small', { class: 'line-reason' }, line.fail_reason) : null),
    line.pick_code ? el('span', { class: 'line-code' }, line.pick_code) : null)));
  $('order-amount-label').textContent = order.state === 'draft' ? '应付' : '实付';
  $('order-amount').textContent = yuan(order.amount);
  $('order-facts').replaceChildren(...[
    ['订单号', order.name], ['下单时间', order.create_date], ['取餐方式', PICKUP[order.type] || ''],
    ['手机号', order.phone], ['门店地址', order.store_address], ['备注', order.remark],
  ].filter(([, value]) => value).flatMap(([term, value]) => [el('dt', {}, term), el('dd', {}, value)]));
  renderActions(order);
}

function renderActions(order) {
  const buttons = [];
  if (order.state === 'draft') {
    const onclick = action('order', () => payAgain(order));
    buttons.push(el('button', { type: 'button', class: 'primary wide', onclick }, '去支付'));
  }
  if (refundable(order)) {
    const onclick = () => askRefund(order);
    buttons.push(el('button', { type: 'button', class: 'secondary wide', onclick }, '申请退款'));
  }
  buttons.push(el('a', { class: 'secondary wide', href: '#/orders' }, '返回订单列表'));
  $('order-actions').replaceChildren(...buttons);
}

async function payAgain(order) {
  const paid = await pay({ order_id: order.order_id, name: order.name, amount: order.amount }, order.store_name);
  if (paid) await showOrder(order.order_id);
}

// --- the refund, once the customer confirmed it ---------------------------------------------

let refunding = null; // the order whose refund the sheet asks about

function askRefund(order) {
  refunding = order;
  clearMessages('refund');
  $('refund-text').textContent = `${yuan(order.amount)} 将原路退回微信支付，订单不再制作。`;
  $('refund-sheet').hidden = false;
  $('refund-cancel').focus();
}

function closeRefund() {
  refunding = null;
  $('refund-sheet').hidden = true;
}

async function refund() {
  const order = refunding;
  Api.ok(await state.api.form('/api/wechat_jsapi_refund', {
    id: order.order_id, out_trade_no: order.name, transaction_id: order.transaction_id || '',
  }), '退款未能受理，请联系门店。');
  closeRefund();
  const refunded = await orderDetail(order.order_id);
  if (shown === order.order_id) {
    renderOrder(refunded);
    say('order', '退款申请已受理。');
  }
}

export function wireRefundSheet() {
  $('refund-confirm').addEventListener('click', action('refund', refund, '退款暂时无法申请，请稍后重试。'));
  $('refund-cancel').addEventListener('click', closeRefund);
  $('refund-sheet').addEventListener('click', (event) => { if (event.target === $('refund-sheet')) closeRefund(); });
}

export function leaveOrder() {
  shown = null;
  closeRefund();
}
