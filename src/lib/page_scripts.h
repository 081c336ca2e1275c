#pragma once

#include <string_view>

// Scripts the shell adds to every page, before the page's own scripts.
namespace quillet::page_scripts {

// Name of the isolated script world that alone can reach the shell's message handler.
inline constexpr std::string_view kBridgeWorld = "quillet-bridge";
// Name of the message handler, registered in that world.
inline constexpr std::string_view kHandlerName = "quillet";

// Page world: `desktopBridge.invoke`, the native alert()/confirm(), and the link-opening hook.
// Calls travel to the relay as DOM events carrying JSON text.
inline constexpr std::string_view kPageWorld = R"JS((() => {
  if (window.desktopBridge) return;
  const CALL = 'quillet-bridge-call', REPLY = 'quillet-bridge-reply', PROGRESS = 'quillet-bridge-progress';
  const pending = new Map();
  let nextId = 0;
  window.addEventListener(REPLY, (event) => {
    if (typeof event.detail !== 'string') return;
    const reply = JSON.parse(event.detail);
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value); else call.reject(reply.value);
  });
  window.addEventListener(PROGRESS, (event) => {
    if (typeof event.detail !== 'string') return;
    const update = JSON.parse(event.detail);
    const call = pending.get(update.id);
    if (call && call.onProgress) { try { call.onProgress(update.progress); } catch (err) { console.error(err); } }
  });
  // options.onProgress, when a function, hears how far a long command has come.
  const invoke = (cmd, args, options) => new Promise((resolve, reject) => {
    let text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (err) { reject(String(err)); return; }
    const id = ++nextId;
    const onProgress = options && typeof options.onProgress === 'function' ? options.onProgress : null;
    pending.set(id, {resolve, reject, onProgress});
    const head = JSON.stringify({id, cmd: String(cmd)});
    window.dispatchEvent(new CustomEvent(CALL, {detail: head + '\n' + text}));
  });
  Object.defineProperty(window, 'desktopBridge', {value: Object.freeze({invoke}), enumerable: true});
  window.alert = (message) => { invoke('message', {text: String(message), buttons: 'ok'}).catch(() => {}); };
  window.confirm = (message) => invoke('message', {text: String(message), buttons: 'ok_cancel'}).catch(() => false);
  const OPENABLE = /^(https?:\/\/|mailto:|tel:)/;
  const onClick = (event) => {
    let node = event.target;
    while (node && !(node instanceof HTMLAnchorElement)) node = node.parentElement;
    if (!node) return;
    const href = node.href;
    if (!href || !OPENABLE.test(href) || node.target !== '_blank') return;
    event.preventDefault();
    invoke('open', {uri: href}).catch(() => {});
  };
  const hookLinks = () => { if (document.body) document.body.addEventListener('click', onClick); };
  if (document.readyState === 'interactive' || document.readyState === 'complete') hookLinks();
  else document.addEventListener('DOMContentLoaded', hookLinks);
})();)JS";

// Isolated world: relays calls to the shell with this frame's own address, which page scripts
// cannot forge, and hands the answers back. The shell sends progress events from this world too.
inline constexpr std::string_view kRelayWorld = R"JS((() => {
  const handler = window.webkit.messageHandlers.quillet;
  window.addEventListener('quillet-bridge-call', (event) => {
    if (typeof event.detail !== 'string') return;
    const cut = event.detail.indexOf('\n');
    if (cut < 0) return;
    const head = JSON.parse(event.detail.slice(0, cut));
    const args = event.detail.slice(cut + 1);
    const answer = (reply) => window.dispatchEvent(new CustomEvent('quillet-bridge-reply',
        {detail: '{"id":' + Number(head.id) + ',' + reply.slice(1)}));
    handler.postMessage({cmd: String(head.cmd), id: Number(head.id), args, url: String(location.href)}).then(answer,
        (err) => answer(JSON.stringify({ok: false, value: String((err && err.message) || err)})));
  });
})();)JS";

}  // namespace quillet::page_scripts
