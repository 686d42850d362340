import { afterEach, describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const frontend = path.resolve(__dirname, "..");
const script = path.join(frontend, "scripts", "check-imports.mjs");
const run = (root: string) => spawnSync(process.execPath, [script, "--root", root], { encoding: "utf8" });

let fixture: string | null = null;
afterEach(() => {
  if (fixture) rmSync(fixture, { recursive: true, force: true });
  fixture = null;
});

function tree(files: Record<string, string>): string {
  fixture = mkdtempSync(path.join(tmpdir(), "hz-imports-"));
  for (const [name, text] of Object.entries(files)) {
    const file = path.join(fixture, "src", name);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, text);
  }
  return fixture;
}

describe("the front end's imports", () => {
  it("follow the layering table and form no cycle", () => {
    const r = run(frontend);
    expect(r.stderr).toBe("");
    expect(r.status).toBe(0);
  });

  it.each([
    [
      "a wrong-way import",
      { "core/a.ts": 'import { s } from "../store/s";\nexport const a = s;\n', "store/s.ts": "export const s = 1;\n" },
      "src/core/a.ts imports src/store/s.ts: core/ may not import store/",
    ],
    ["a package in pure code", { "core/a.ts": 'import { create } from "zustand";\nexport const a = create;\n' }, "core/ imports no package, not « zustand »"],
    [
      "a loop between files of one folder",
      { "sessions/a.ts": 'import { b } from "./b";\nexport const a = b;\n', "sessions/b.ts": 'import { a } from "./a";\nexport const b = a;\n' },
      "import cycle: src/sessions/a.ts -> src/sessions/b.ts -> src/sessions/a.ts",
    ],
    [
      "one feature importing another",
      { "sftp/index.ts": 'import { r } from "../rdp/index";\nexport const s = r;\n', "rdp/index.ts": "export const r = 1;\n" },
      "sftp/ may not import rdp/",
    ],
    ["a folder without a row", { "extra/a.ts": 'import { c } from "../core/c";\nexport const a = c;\n', "core/c.ts": "export const c = 1;\n" }, "folder extra/ has no row"],
  ])("are refused for %s", (_, files, message) => {
    const r = run(tree(files));
    expect(r.status).toBe(1);
    expect(r.stderr).toContain(message);
  });

  it("name every feature folder in main.tsx's one list", () => {
    const features = ["sftp", "rdp", "keys", "agent", "netbox", "sync", "settings", "hostfacts", "editor"];
    const files: Record<string, string> = {
      "main.tsx": features
        .filter((f) => f !== "rdp")
        .map((f) => `import { x as ${f} } from "./${f}";\n`)
        .join(""),
    };
    for (const f of features) if (f !== "keys") files[`${f}/index.ts`] = "export const x = 1;\n";
    const r = run(tree(files));
    expect(r.status).toBe(1);
    expect(r.stderr).toContain("src/main.tsx: the feature rdp/ is missing from the list of features");
    expect(r.stderr).toContain("src/keys/: a feature folder needs an index.ts exporting its Feature");
    expect(r.stderr).toContain("import check: 3 problems");
  });

  it("leave tests free to import across layers", () => {
    const r = run(tree({ "core/a.test.ts": 'import { s } from "../store/s";\nexport const a = s;\n', "store/s.ts": "export const s = 1;\n" }));
    expect(r.status).toBe(0);
  });
});
