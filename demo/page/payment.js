// Payment: the service asks WeChat Pay for a prepayment, the payment sheet (the WeChat Pay
// simulator's /_sim/pay standing in for the WeChat client's) pays it, and the order is placed.
import { ApiError, simulatorControl } from './api.js';
import { $, action, sleep, yuan } from './dom.js';
import { state } from './state.js';

const POLL_INTERVAL_MS = 1000;
const PAID_POLLS = 30;

let sheet = null; // {order, resolve}

// Resolves true once paid and placed, false when the customer chose to pay later.
export async function pay(order, storeName) {
  const reply = await state.api.json('/api/wechat_jsapi_payment', {
    order_id: order.order_id, description: `${storeName}点餐`,
  });
  if (reply.code !== 200) {
    throw new ApiError(`暂时无法支付：${reply.message || '微信支付没有受理'}。订单已保留，可稍后重新发起支付。`);
  }
  $('pay-store').textContent = storeName;
  $('pay-order').textContent = order.name;
  $('pay-amount').textContent = yuan(order.amount);
  $('pay-sheet').hidden = false;
  $('pay-confirm').focus();
  return new Promise((resolve) => { sheet = { order, resolve }; });
}

async function waitUntilPaid(orderId) {
  for (let poll = 0; poll < PAID_POLLS; poll += 1) {
    const reply = await state.api.form('/api/post_order_is_paid', { order_id: orderId });
    if (reply.code === 200) return;
    await sleep(POLL_INTERVAL_MS);
  }
  throw new ApiError('暂未收到支付结果，请稍后在订单中查看。');
}

async function confirm() {
  const { order, resolve } = sheet;
  await simulatorControl(state.config.wechat_pay_url, 'pay', { out_trade_no: order.name });
  await waitUntilPaid(order.order_id);
  await state.api.form('/api/post_change_sale_order_state', { order_id: order.order_id });
  close(resolve, true);
}

function close(resolve, paid) {
  sheet = null;
  $('pay-sheet').hidden = true;
  resolve(paid);
}

export function wirePaySheet() {
  $('pay-confirm').addEventListener('click', action('pay', confirm, '支付结果暂时无法确认，请稍后在订单中查看。'));
  $('pay-cancel').addEventListener('click', () => sheet && close(sheet.resolve, false));
}
