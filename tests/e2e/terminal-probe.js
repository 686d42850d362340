// Page-side helpers for the end-to-end terminal tests in the real window.
// Installed by the test with one script execution; reached as window.__hzTerm.
(() => {
  if (window.__hzTerm) return;
  const view = (cid) => document.querySelector(`.session-view[data-connection-id="${cid}"]`);
  const rows = (cid) => {
    const el = view(cid)?.querySelector(".xterm-rows");
    return el ? [...el.children].map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd()) : [];
  };
  const marks = [];
  const started = new Set();
  let echo = [];
  let hops = [];
  window.__hzTerm = {
    /** Screen rows of the connection's terminal, top to bottom. */
    rows,
    text: (cid) => rows(cid).join("\n"),
    count: (cid, needle) => rows(cid).join("\n").split(needle).length - 1,
    focus(cid) {
      const t = view(cid)?.querySelector(".xterm-helper-textarea");
      if (!t) return false;
      t.focus();
      return document.activeElement === t;
    },
    tabStatus(cid) {
      const dot = document.querySelector(`.tab[data-connection-id="${cid}"] .tab-dot`);
      return dot ? [...dot.classList].find((c) => c.startsWith("dot-"))?.slice(4) ?? null : null;
    },
    banner: (cid) => view(cid)?.querySelector(".session-reconnect")?.textContent ?? null,
    /**
     * Times from the next Enter pressed in the connection's terminal until `needle` shows on its
     * screen; the result lands in marks[id] as milliseconds.
     */
    timeUntil(cid, needle) {
      const id = marks.length;
      marks.push(null);
      const area = view(cid).querySelector(".xterm-helper-textarea");
      const onKey = (e) => {
        if (e.key !== "Enter") return;
        area.removeEventListener("keydown", onKey, true);
        started.add(id);
        const t0 = performance.now();
        const poll = () => {
          if (rows(cid).some((r) => r.includes(needle))) marks[id] = performance.now() - t0;
          else requestAnimationFrame(poll);
        };
        requestAnimationFrame(poll);
      };
      area.addEventListener("keydown", onKey, true);
      return id;
    },
    mark: (id) => marks[id],
    /** True once the Enter of timeUntil(id) has reached the page (keys typed before it too). */
    started: (id) => started.has(id),
    /** The rectangle (page pixels) of the terminal row holding the cursor. */
    cursorRow(cid) {
      const cursor = view(cid)?.querySelector(".xterm-rows .xterm-cursor");
      const row = cursor?.closest(".xterm-rows > div");
      const r = (row ?? cursor)?.getBoundingClientRect();
      return r ? [r.x, r.y, r.width, r.height] : null;
    },
    /**
     * Keystroke echo latency: for each key pressed in the connection's terminal, the time until
     * one more `ch` shows on its screen; read them with echoTimes().
     */
    echoProbe(cid, ch) {
      const area = view(cid).querySelector(".xterm-helper-textarea");
      const out = [];
      const pending = [];
      const shown = () => rows(cid).join("").split(ch).length - 1;
      let seen = shown();
      area.addEventListener(
        "keydown",
        (e) => {
          if (e.key !== ch) return;
          pending.push(performance.now());
        },
        true,
      );
      const poll = () => {
        const n = shown();
        while (n > seen && pending.length) {
          out.push(performance.now() - pending.shift());
          seen += 1;
        }
        seen = Math.max(seen, n);
        requestAnimationFrame(poll);
      };
      requestAnimationFrame(poll);
      echo = out;
      return true;
    },
    echoTimes: () => echo,
    /**
     * Per-hop times of the keys pressed in the connection's terminal, as epoch milliseconds (the
     * clock of the test's own time stamps): the keydown, the ssh_write call, the next output
     * decoded (any session's), the next change of the terminal's rows; each one only if the page
     * showed it. Read them with hops().
     */
    hopProbe(cid) {
      const now = () => performance.timeOrigin + performance.now();
      const area = view(cid).querySelector(".xterm-helper-textarea");
      hops = [];
      let open = null;
      // On the window, capturing: before the emulator's own listener sends the key on.
      window.addEventListener(
        "keydown",
        (e) => {
          if (e.target !== area || (e.key.length !== 1 && e.key !== "Enter")) return;
          open = { key: now() };
          hops.push(open);
        },
        true,
      );
      // The bridge keeps its own port, but it writes each call with JSON.stringify, looked up per call.
      const stringify = JSON.stringify;
      if (!stringify.__hzHop) {
        const hooked = function (value, ...rest) {
          if (open && !open.sent && value && value.t === "invoke" && value.cmd === "ssh_write") open.sent = now();
          return stringify.call(this, value, ...rest);
        };
        hooked.__hzHop = true;
        JSON.stringify = hooked;
      }
      const from = Uint8Array.fromBase64;
      if (typeof from === "function" && !from.__hzHop) {
        const hooked = function (...a) {
          if (open && !open.output) open.output = now();
          return from.apply(this, a);
        };
        hooked.__hzHop = true;
        Uint8Array.fromBase64 = hooked;
      }
      const rowsEl = view(cid)?.querySelector(".xterm-rows") ?? view(cid)?.querySelector(".xterm-screen");
      new MutationObserver(() => {
        if (open && !open.dom) open.dom = now();
      }).observe(rowsEl, { childList: true, subtree: true, characterData: true, attributes: true });
      return true;
    },
    hops: () => hops,
  };
})();
