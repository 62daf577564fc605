// The menu: a category rail beside the dishes, +/− steppers, the choice sheet and the basket bar.
import { Api } from './api.js';
import { addUnit, choiceLine, directLine, qtyOf, setQty, settleVouchers, totals } from './basket.js';
import { $, el, picture, shanghaiToday, yuan } from './dom.js';
import { closure } from './places.js';
import { state } from './state.js';

export async function loadMenu() {
  $('menu-store').textContent = state.store.storename;
  $('menu-store-address').textContent = state.store.address || '';
  // A closed store's menu can be read, not ordered from.
  const closed = closure(state.store);
  $('menu-closed').hidden = !closed;
  $('menu-closed').textContent = closed ? closed.reason : '';
  state.menu = Api.listed(await state.api.form('/api/post_menu_list', {
    date: shanghaiToday(), storecode: state.store.storecode,
  }), '获取菜单信息成功');
  settleVouchers();
  renderMenu();
}

function stepper(line) {
  const { key } = line;
  const qty = qtyOf(key);
  const minus = el('button', { type: 'button', class: 'step', ariaLabel: `减少 ${line.name}`,
    onclick: () => { setQty(key, qtyOf(key) - 1); refresh(); } }, '−');
  const plus = el('button', { type: 'button', class: 'step plus', ariaLabel: `增加 ${line.name}`,
    onclick: () => { addUnit(line); refresh(); } }, '+');
  return el('div', { class: 'stepper', dataset: { key } },
    qty ? minus : null, qty ? el('span', { class: 'qty', ariaLive: 'polite' }, String(qty)) : null, plus);
}

// Units of an offer, whichever choice they are.
const offerQty = (offer) => offer.grandchild.reduce((sum, choice) => sum + qtyOf(choiceLine(offer, choice).key), 0);

function dish(product) {
  const control = product.is_multiple
    ? el('button', { type: 'button', class: 'primary small', onclick: () => openChoices(product) },
      '选规格', offerQty(product) ? el('span', { class: 'dot' }, String(offerQty(product))) : null)
    : stepper(directLine(product));
  return el('li', { class: 'dish', dataset: { productId: String(product.product_id) } },
    picture(product.image, product.name),
    el('div', { class: 'dish-text' },
      el('strong', {}, product.name),
      product.remark ? el('small', {}, product.remark) : null,
      el('div', { class: 'dish-foot' }, el('span', { class: 'price' }, yuan(product.unit_price)), control)));
}

function renderMenu() {
  if (!state.menu.length) {
    $('menu-rail').replaceChildren();
    $('menu-types').replaceChildren(el('p', { class: 'empty' }, '该门店今天暂无可售商品。'));
  } else {
    $('menu-rail').replaceChildren(...state.menu.map((type, index) => el('button', {
      type: 'button', class: index === 0 ? 'active' : '', dataset: { type: String(index) },
      onclick: (event) => {
        scrollTo({ top: $(`menu-type-${index}`).getBoundingClientRect().top + scrollY - $('bar').offsetHeight });
        markRail(event.currentTarget);
      },
    }, picture(type.icon, '', 'rail-icon'), type.name)));
    $('menu-types').replaceChildren(...state.menu.map((type, index) => el('section',
      { class: 'menu-type', id: `menu-type-${index}` },
      el('h3', {}, type.name),
      el('ul', { class: 'dishes' }, ...type.children.map(dish)))));
  }
  renderBar();
}

function markRail(button) {
  for (const other of $('menu-rail').children) other.classList.toggle('active', other === button);
}

// The rail follows the section in view.
export function watchMenuScroll() {
  const observer = new IntersectionObserver((entries) => {
    const seen = entries.filter((entry) => entry.isIntersecting);
    if (!seen.length) return;
    const index = seen[0].target.id.replace('menu-type-', '');
    const button = $('menu-rail').querySelector(`[data-type="${index}"]`);
    if (button) markRail(button);
  }, { rootMargin: '-120px 0px -60% 0px' });
  new MutationObserver(() => {
    observer.disconnect();
    for (const section of $('menu-types').querySelectorAll('.menu-type')) observer.observe(section);
  }).observe($('menu-types'), { childList: true });
}

export function renderBar() {
  const { count, amount } = totals();
  $('bar-count').textContent = String(count);
  $('bar-count').hidden = count === 0;
  $('bar-total').textContent = count ? yuan(amount) : '未选购商品';
  const usable = state.vouchers.filter((voucher) => !state.usedVouchers.includes(voucher.coupon_id)).length;
  const closed = closure(state.store);
  // With nothing chosen the basket still offers the vouchers to use.
  $('bar-checkout').classList.toggle('disabled', Boolean(closed) || (count === 0 && usable === 0));
  $('bar-checkout').textContent = closed ? closed.label : '去结算';
  $('voucher-hint').hidden = usable === 0;
  $('voucher-hint').textContent = `您有 ${usable} 张兑换券可用，在确认订单时使用 ›`;
}

function refresh() {
  renderMenu();
  if (openOffer) renderChoices();
}

// --- the choice sheet of a multiple-choice offer -------------------------------------

let openOffer = null;
let picked = null;

function openChoices(offer) {
  openOffer = offer;
  // The choice picked last stays picked when the offer still has it.
  if (!offer.grandchild.some((choice) => choice.product_id === picked)) picked = offer.grandchild[0].product_id;
  $('choice-title').textContent = offer.name;
  $('choice-price').textContent = yuan(offer.unit_price);
  renderChoices();
  $('choice-sheet').hidden = false;
  $('choice-add').focus();
}

function renderChoices() {
  $('choice-options').replaceChildren(...openOffer.grandchild.map((choice) => {
    const qty = qtyOf(choiceLine(openOffer, choice).key);
    return el('label', { class: 'choice' },
      el('input', {
        type: 'radio', name: 'choice', value: String(choice.product_id), checked: choice.product_id === picked,
        onchange: () => { picked = choice.product_id; },
      }),
      picture(choice.image, choice.name, 'choice-picture'),
      el('span', {}, choice.name, qty ? el('small', {}, ` 已选 ${qty}`) : null));
  }));
}

export function wireChoiceSheet() {
  $('choice-add').addEventListener('click', () => {
    const choice = openOffer.grandchild.find((candidate) => candidate.product_id === picked);
    addUnit(choiceLine(openOffer, choice));
    closeChoices();
    renderMenu();
  });
  $('choice-close').addEventListener('click', closeChoices);
  $('choice-sheet').addEventListener('click', (event) => { if (event.target === $('choice-sheet')) closeChoices(); });
}

function closeChoices() {
  openOffer = null;
  $('choice-sheet').hidden = true;
}
