// Small DOM helpers, money, and the messages shown next to the action that caused them.
import { ApiError } from './api.js';

export const $ = (id) => document.getElementById(id);
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const yuan = (amount) => `¥${Number(amount || 0).toFixed(2)}`;
export const shanghaiToday = () => new Date().toLocaleDateString('sv', { timeZone: 'Asia/Shanghai' });

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'dataset') Object.assign(node.dataset, value);
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else if (key === 'class') node.className = value;
    else if (key.startsWith('aria')) node.setAttribute(key.replace(/^aria/, 'aria-').toLowerCase(), value);
    else node[key] = value;
  }
  node.append(...children.filter((child) => child !== null && child !== undefined && child !== false));
  return node;
}

// A product picture that gives way to a plain tile when it cannot load.
export function picture(url, alt, className = 'picture') {
  const frame = el('span', { class: className });
  if (url) {
    frame.append(el('img', { src: url, alt, loading: 'lazy', onerror: (event) => event.target.remove() }));
  }
  return frame;
}

const slot = (kind, name) => document.querySelector(`[data-${kind}="${name}"]`);

export function say(name, text) {
  const node = slot('notice', name);
  node.textContent = text;
  node.hidden = !text;
}

// Shows the error in its slot and brings it into view; `serverFailure` replaces a bare server failure.
export function showError(name, error, serverFailure) {
  const node = slot('error', name);
  let text = `出错了：${error.message || error}`;
  if (error instanceof ApiError) text = error.server && serverFailure ? serverFailure : error.message;
  node.textContent = text;
  node.hidden = false;
  node.scrollIntoView({ block: 'nearest' });
}

export function clearMessages(name) {
  for (const kind of ['error', 'notice']) {
    const node = slot(kind, name);
    if (node) {
      node.hidden = true;
      node.textContent = '';
    }
  }
}

let onSignedOut = () => {};
export function whenSignedOut(handler) {
  onSignedOut = handler;
}

// An action of the customer: its failure is told in the slot `name`, next to where it was started;
// the control that started it stays disabled while it runs.
export function action(name, run, serverFailure) {
  return async (event) => {
    if (event && event.preventDefault) event.preventDefault();
    const button = event && event.currentTarget instanceof HTMLButtonElement ? event.currentTarget : null;
    const control = (event && event.submitter) || button;
    clearMessages(name);
    if (control) control.disabled = true;
    try {
      await run(event);
    } catch (error) {
      if (error.signedOut) onSignedOut(error);
      else showError(name, error, serverFailure);
    } finally {
      if (control) control.disabled = false;
    }
  };
}
