import { it } from "vitest";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";

it("xterm write speed", async () => {
  const el = document.createElement("div");
  el.style.width = "900px";
  el.style.height = "500px";
  document.body.appendChild(el);
  const term = new Terminal({ cols: 120, rows: 30, scrollback: 5000 });
  term.open(el);
  const line = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3\r\n";
  const chunk = new TextEncoder().encode(line.repeat(Math.floor(16384 / line.length)));
  const total = 100 * 1024 * 1024;
  const t0 = performance.now();
  let sent = 0;
  let inflight = 0;
  await new Promise<void>((done) => {
    const pump = () => {
      while (inflight < 1 << 20 && sent < total) {
        inflight += chunk.length;
        sent += chunk.length;
        term.write(chunk, () => {
          inflight -= chunk.length;
          if (sent >= total && inflight === 0) done();
          else pump();
        });
      }
    };
    pump();
  });
  const s = (performance.now() - t0) / 1000;
  console.log(`xterm: ${(total / 1048576 / s).toFixed(1)} MiB/s (${s.toFixed(2)} s)`);
}, 120000);
