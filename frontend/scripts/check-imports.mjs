// Holds the front end's layering: each folder of src/ may import only the folders its row names,
// and no two files import each other, directly or round a longer loop. Tests (*.test.*) and the
// test support in src/test/ may import anything. Run by `npm run build` and by the Vitest suite.
//
//   node scripts/check-imports.mjs [--root <folder holding src/>]
//
// A new folder gets a row here; a new feature folder goes into FEATURES (and main.tsx's list).
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

/** Folders of the coming features: above the frame, never importing one another. */
export const FEATURES = ["sftp", "rdp", "keys", "agent", "netbox", "sync", "settings", "hostfacts", "editor"];

const below = {
  // Pure code, compiled without the DOM library (tsconfig.core.json): no package either.
  core: [],
  prefs: [],
  api: ["core"],
  store: ["api", "core"],
  theme: ["store", "api", "core", "prefs"],
  components: ["theme", "core"],
  os: ["core"],
  terminal: ["components", "theme", "store", "api", "core", "prefs"],
  screens: ["components", "theme", "store", "api", "core", "prefs"],
  sessions: ["terminal", "os", "components", "theme", "store", "api", "core", "prefs"],
  library: ["terminal", "os", "components", "theme", "store", "api", "core", "prefs"],
  app: ["library", "sessions", "screens", "terminal", "os", "components", "theme", "store", "api", "core", "prefs"],
};
const frame = ["app", ...below.app];

/** Folder -> the folders it may import (its own always allowed). "" is src/ itself (main.tsx). */
export const LAYERS = {
  ...below,
  ...Object.fromEntries(FEATURES.map((f) => [f, frame])),
  "": [...FEATURES, ...frame],
};

/** Folders whose files may import no package at all. */
const NO_PACKAGES = new Set(["core"]);

const SOURCE = /\.(ts|tsx)$/;
const IMPORT = /(?:^|[^\w.])(?:import|export)\s*(?:type\s+)?(?:[\w*{}\s,$]+\s+from\s+)?["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)/g;

function walk(dir, out = []) {
  for (const name of readdirSync(dir)) {
    const p = path.join(dir, name);
    if (statSync(p).isDirectory()) walk(p, out);
    else if (SOURCE.test(name)) out.push(p);
  }
  return out;
}

function resolve(from, spec) {
  const base = path.resolve(path.dirname(from), spec);
  for (const p of [base, `${base}.ts`, `${base}.tsx`, path.join(base, "index.ts"), path.join(base, "index.tsx")]) {
    if (existsSync(p) && statSync(p).isFile()) return p;
  }
  return null;
}

const exempt = (rel) => /\.test\.tsx?$/.test(rel) || rel.startsWith("test/");
const folderOf = (rel) => (rel.includes("/") ? rel.slice(0, rel.indexOf("/")) : "");
const shown = (f) => (f === "" ? "src/" : `${f}/`);

/** Every problem as one line of text; empty when the layering holds. */
export function checkImports(root) {
  const src = path.join(root, "src");
  const files = walk(src);
  const problems = [];
  const graph = new Map();
  for (const file of files) {
    const rel = path.relative(src, file).split(path.sep).join("/");
    if (exempt(rel)) continue;
    const text = readFileSync(file, "utf8").replace(/\/\*[\s\S]*?\*\/|\/\/[^\n]*/g, "");
    const from = folderOf(rel);
    const edges = [];
    for (const m of text.matchAll(IMPORT)) {
      const spec = m[1] ?? m[2];
      if (!spec.startsWith(".")) {
        if (NO_PACKAGES.has(from)) problems.push(`src/${rel}: ${shown(from)} imports no package, not « ${spec} »`);
        continue;
      }
      const target = resolve(file, spec.replace(/\?.*$/, ""));
      if (!target) {
        problems.push(`src/${rel}: « ${spec} » not found`);
        continue;
      }
      const trel = path.relative(src, target).split(path.sep).join("/");
      if (!SOURCE.test(trel)) continue;
      edges.push(trel);
      const to = folderOf(trel);
      if (to === from) continue;
      const allowed = LAYERS[from];
      if (!allowed) problems.push(`src/${rel}: folder ${shown(from)} has no row in the layering table`);
      else if (!allowed.includes(to)) problems.push(`src/${rel} imports src/${trel}: ${shown(from)} may not import ${shown(to)}`);
    }
    graph.set(rel, edges);
  }
  // Each feature folder registers itself from main.tsx's one list.
  const main = path.join(src, "main.tsx");
  if (existsSync(main)) {
    const text = readFileSync(main, "utf8");
    for (const f of FEATURES) {
      if (!existsSync(path.join(src, f, "index.ts"))) problems.push(`src/${f}/: a feature folder needs an index.ts exporting its Feature`);
      else if (!text.includes(`from "./${f}"`)) problems.push(`src/main.tsx: the feature ${f}/ is missing from the list of features`);
    }
  }
  for (const group of cycles(graph)) {
    const loop = shortestLoop(graph, group);
    problems.push(`import cycle: ${[...loop, loop[0]].map((f) => `src/${f}`).join(" -> ")}`);
  }
  return problems;
}

// The shortest way from the group's first file back to itself, through the group only.
function shortestLoop(graph, group) {
  const members = new Set(group);
  const start = group[0];
  const prev = new Map();
  const queue = [start];
  while (queue.length > 0) {
    const v = queue.shift();
    for (const w of graph.get(v) ?? []) {
      if (!members.has(w)) continue;
      if (w === start) {
        const loop = [v];
        for (let x = v; x !== start; x = prev.get(x)) loop.push(prev.get(x));
        return loop.reverse();
      }
      if (!prev.has(w)) {
        prev.set(w, v);
        queue.push(w);
      }
    }
  }
  return group;
}

// Strongly connected components (Tarjan) of more than one file, or a file importing itself.
function cycles(graph) {
  let index = 0;
  const idx = new Map();
  const low = new Map();
  const stack = [];
  const on = new Set();
  const found = [];
  const visit = (v) => {
    idx.set(v, index);
    low.set(v, index);
    index += 1;
    stack.push(v);
    on.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!graph.has(w)) continue;
      if (!idx.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (on.has(w)) low.set(v, Math.min(low.get(v), idx.get(w)));
    }
    if (low.get(v) === idx.get(v)) {
      const scc = [];
      let w;
      do {
        w = stack.pop();
        on.delete(w);
        scc.push(w);
      } while (w !== v);
      if (scc.length > 1 || (graph.get(v) ?? []).includes(v)) found.push(scc.reverse());
    }
  };
  for (const v of [...graph.keys()].sort()) if (!idx.has(v)) visit(v);
  return found;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const at = process.argv.indexOf("--root");
  const root = at > 0 ? path.resolve(process.argv[at + 1]) : path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
  const problems = checkImports(root);
  for (const p of problems) console.error(p);
  if (problems.length > 0) {
    console.error(`import check: ${problems.length} problem${problems.length > 1 ? "s" : ""}`);
    process.exit(1);
  }
  console.log("import check: layering holds, no cycle");
}
