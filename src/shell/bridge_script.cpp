/*
 * Supplies the JavaScript that gives the page its end of the bridge. invoke() posts a call as JSON
 * under a running id and keeps its promise in a map until receive() gets the answer with that id.
 * Channels and event listeners wait in maps of their own. The outbox's batches arrive as calls of
 * window.__hzrx, and an error thrown by one item's handler is rethrown from a timer, so the
 * remaining items still run.
 */
#include "shell/bridge_script.hpp"

namespace hz::shell {

// The view refers to static storage and stays valid for the life of the program.
std::string_view bridge_page_script() {
  // The script does nothing if the message handler is absent, so the handler must be registered
  // first; its name is spelled out here and has to match kBridgeHandler. channel() posts
  // channel_acks on creation, ahead of the invoke that carries the channel, so the core knows the
  // counting mode before it opens it. Acknowledged totals only grow: ack(3) followed by ack(2)
  // posts just 3. An end notice removes the channel before its handler runs, so calling close()
  // there posts nothing.
  static constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (window.__HZ_BRIDGE__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.hz) return;
  const port = window.webkit.messageHandlers.hz;
  const send = (m) => port.postMessage(JSON.stringify(m));
  const calls = new Map();
  const channels = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextChannel = 1;
  const report = (e) => setTimeout(() => { throw e; });

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      let text;
      try {
        text = JSON.stringify({ t: "invoke", id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      calls.set(id, { resolve, reject });
      port.postMessage(text);
    });
  }

  // options.acknowledged: the page calls ack(count) once it is done with the first count messages;
  // until then they count against the sender's backlog.
  function channel(handler, options) {
    const id = nextChannel++;
    const acknowledged = !!(options && options.acknowledged);
    let acked = 0;
    const ch = {
      id,
      onmessage: typeof handler === "function" ? handler : null,
      toJSON() { return "__CHANNEL__:" + id; },
      close() {
        if (channels.delete(id)) send({ t: "close_channel", id });
      },
      ack(count) {
        const n = Math.floor(Number(count));
        if (!acknowledged || !channels.has(id) || !(n > acked)) return;
        acked = n;
        send({ t: "ack_channel", id, n });
      },
    };
    channels.set(id, ch);
    if (acknowledged) send({ t: "channel_acks", id });
    return ch;
  }

  function listen(event, handler) {
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  }

  function receive(batch) {
    for (const item of batch) {
      try {
        switch (item[0]) {
          case 0: {
            const ch = channels.get(item[1]);
            if (ch && ch.onmessage) ch.onmessage({ index: item[2], message: item[3] });
            break;
          }
          case 1: {
            const ch = channels.get(item[1]);
            if (ch) {
              channels.delete(item[1]);
              if (ch.onmessage) ch.onmessage({ index: item[2], end: true });
            }
            break;
          }
          case 2: {
            const set = listeners.get(item[1]);
            if (set) for (const entry of [...set]) {
              try { entry.handler({ event: item[1], payload: item[2] }); } catch (e) { report(e); }
            }
            break;
          }
          case 3:
          case 4: {
            const call = calls.get(item[1]);
            if (call) {
              calls.delete(item[1]);
              if (item[0] === 3) call.resolve(item[2]); else call.reject(item[2]);
            }
            break;
          }
        }
      } catch (e) {
        report(e);
      }
    }
  }

  const bridge = Object.freeze({ invoke, listen, channel });
  Object.defineProperty(window, "__HZ_BRIDGE__", { value: bridge, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__hzrx", { value: receive, enumerable: false, configurable: false, writable: false });
})();
)JS";
  return kScript;
}

}  // namespace hz::shell
