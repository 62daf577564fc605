// The basket: dishes by line, the vouchers the customer uses and the lines they pay for, and the totals.
import { save, state } from './state.js';

export const directLine = (product) => ({
  key: `p${product.product_id}`, product_id: product.product_id,
  name: product.name, image: product.image, unit_price: product.unit_price,
});

// A choice of a multiple-choice offer is sold at the offer's price.
export const choiceLine = (offer, choice) => ({
  key: `c${offer.product_id}-${choice.product_id}`, product_id: choice.product_id, offer_id: offer.product_id,
  name: `${offer.name}（${choice.name}）`, image: choice.image || offer.image, unit_price: offer.unit_price,
});

// The basket line that sells this product at this store (on its own or as a choice), or null.
export function lineFor(productId) {
  for (const type of state.menu) {
    for (const product of type.children) {
      if (!product.is_multiple && product.product_id === productId) return directLine(product);
      const choice = product.is_multiple && product.grandchild.find((candidate) => candidate.product_id === productId);
      if (choice) return choiceLine(product, choice);
    }
  }
  return null;
}

function changed() {
  // A basket that no longer matches the order made from it needs a new order.
  state.pendingOrder = null;
  save();
}

function putUnit(line) {
  const current = state.lines.get(line.key);
  state.lines.set(line.key, { ...line, qty: (current ? current.qty : 0) + 1 });
}

export function addUnit(line) {
  putUnit(line);
  changed();
}

export function setQty(key, qty) {
  if (qty <= 0) state.lines.delete(key);
  else state.lines.get(key).qty = qty;
  // A voucher left without a unit to pay for is no longer used.
  const { unplaced } = allocation();
  state.usedVouchers = state.usedVouchers.filter((id) => !unplaced.includes(id));
  changed();
}

export const qtyOf = (key) => (state.lines.has(key) ? state.lines.get(key).qty : 0);

const voucherById = (id) => state.vouchers.find((voucher) => voucher.coupon_id === id);
// A voucher pays for its own product, or for any choice of the offer the voucher list names for it.
const fits = (voucher, line) => voucher.product_id === line.product_id
  || (Boolean(voucher.parent_product_id) && voucher.parent_product_id === line.offer_id);

// Which used vouchers pay for which line: each voucher takes one unit of the first line it fits.
export function allocation() {
  const byLine = new Map([...state.lines.keys()].map((key) => [key, []]));
  const unplaced = [];
  for (const id of state.usedVouchers) {
    const voucher = voucherById(id);
    const line = voucher && [...state.lines.values()].find((candidate) =>
      fits(voucher, candidate) && byLine.get(candidate.key).length < candidate.qty);
    if (line) byLine.get(line.key).push(id);
    else unplaced.push(id);
  }
  return { byLine, unplaced };
}

export const isUsed = (voucher) => state.usedVouchers.includes(voucher.coupon_id);

// Uses a voucher on a unit it fits, adding one of its product when every such unit is taken.
export function useVoucher(voucher) {
  const line = lineFor(voucher.product_id);
  state.usedVouchers = [...state.usedVouchers, voucher.coupon_id];
  if (line && allocation().unplaced.includes(voucher.coupon_id)) addUnit(line);
  changed();
}

export function dropVoucher(voucher) {
  state.usedVouchers = state.usedVouchers.filter((id) => id !== voucher.coupon_id);
  changed();
}

// After the menu loaded: a voucher chosen before the store gets its unit; one not sold here is let go.
export function settleVouchers() {
  const { unplaced } = allocation();
  if (!unplaced.length) return;
  for (const id of unplaced) {
    const voucher = voucherById(id);
    const line = voucher && lineFor(voucher.product_id);
    if (line) putUnit(line);
    else state.usedVouchers = state.usedVouchers.filter((used) => used !== id);
  }
  changed();
}

export function totals() {
  const { byLine } = allocation();
  let count = 0;
  let amount = 0;
  let paidUnits = 0;
  for (const line of state.lines.values()) {
    const paid = line.qty - byLine.get(line.key).length;
    count += line.qty;
    paidUnits += paid;
    amount += paid * line.unit_price;
  }
  return { count, paidUnits, amount: Math.round(amount * 100) / 100 };
}

// The order's basket as the order routes read it.
export function orderEntries() {
  const { byLine } = allocation();
  return [...state.lines.values()].map((line) => ({
    product_id: line.product_id,
    num: line.qty,
    unit_price: line.unit_price,
    coupon_id: byLine.get(line.key),
  }));
}

// After an order, or on signing out: the next order starts with no dishes, vouchers or remark.
export function emptyBasket() {
  state.lines.clear();
  state.usedVouchers = [];
  state.pendingOrder = null;
  state.form = { ...state.form, remark: '' };
  save();
}
