#include "shell/bridge_scripts.hpp"

#include <string>

#include <nlohmann/json.hpp>

namespace tesmora::shell {

// The page world and the bridge world share the DOM but not their scripts'
// objects, so they talk through DOM events on `document` whose detail is
// JSON text (a string passes between worlds unchanged):
//   tesmora-shell:request  page -> bridge  {"id", "command", "args"}
//   tesmora-shell:reply    bridge -> page  {"id", "ok"} or {"id", "err"}
//   tesmora-shell:event    bridge -> page  {"event", "payload"}
// Only the top frame gets these scripts; a framed page (module frames are
// sandboxed, with an origin of their own) has neither the global nor a
// script in the bridge world, and cannot reach the top frame's document.

std::string_view bridge_world_script() {
  return R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.tesmora;
  if (!handler) return;
  const doc = document;
  const CustomEventType = CustomEvent;
  const answer = (text) => doc.dispatchEvent(
      new CustomEventType('tesmora-shell:reply', { detail: text }));
  doc.addEventListener('tesmora-shell:request', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    let id;
    try { id = JSON.parse(text).id; } catch (_) { return; }
    handler.postMessage(text).then(
        (reply) => answer(String(reply)),
        (error) => answer(JSON.stringify({ id, err: String(error && error.message || error) })));
  });
})();)JS";
}

std::string_view page_world_script() {
  return R"JS((() => {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, 'tesmoraShell')) return;
  const doc = document;
  const CustomEventType = CustomEvent;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    let text;
    try {
      text = JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args });
    } catch (error) {
      reject(String(error && error.message || error));
      return;
    }
    pending.set(id, { resolve, reject });
    doc.dispatchEvent(new CustomEventType('tesmora-shell:request', { detail: text }));
  });

  doc.addEventListener('tesmora-shell:reply', (event) => {
    if (typeof event.detail !== 'string') return;
    let reply;
    try { reply = JSON.parse(event.detail); } catch (_) { return; }
    const waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if (Object.prototype.hasOwnProperty.call(reply, 'ok')) waiter.resolve(reply.ok);
    else waiter.reject(reply.err);
  });

  doc.addEventListener('tesmora-shell:event', (event) => {
    if (typeof event.detail !== 'string') return;
    let record;
    try { record = JSON.parse(event.detail); } catch (_) { return; }
    const handlers = listeners.get(record.event);
    if (!handlers) return;
    for (const handler of Array.from(handlers.values())) {
      try { handler(record.payload); } catch (error) { setTimeout(() => { throw error; }, 0); }
    }
  });

  const listen = async (event, handler) => {
    if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
    const name = String(event);
    const id = await invoke('plugin:event|listen', { event: name });
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      const handlers = listeners.get(name);
      if (handlers) {
        handlers.delete(id);
        if (handlers.size === 0) listeners.delete(name);
      }
      invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
    };
  };

  const shell = Object.freeze({
    invoke,
    listen,
    version: () => invoke('plugin:app|version', {}),
  });
  Object.defineProperty(window, 'tesmoraShell',
      { value: shell, writable: false, enumerable: false, configurable: false });
})();)JS";
}

std::string event_dispatch_script(std::string_view event_json) {
  // dump() of a JSON string is a valid JavaScript string literal; ASCII-only
  // output keeps U+2028 and U+2029 out of the source text.
  const std::string literal =
      nlohmann::json(std::string(event_json)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return "document.dispatchEvent(new CustomEvent('tesmora-shell:event', { detail: " + literal +
         " }));";
}

}  // namespace tesmora::shell
