import { describe, expect, it } from "vitest";
import { editorWidthVar, languageForPath, parseEditorLayout, parseEditorRatio, ratioAt, termStripVar } from "./editorLayout";

describe("the language of a path", () => {
  it.each([
    ["/etc/nginx/nginx.conf", "ini"],
    ["/etc/passwd", "ini"],
    ["/home/u/.bashrc", "shell"],
    ["/home/u/.BASHRC", "shell"],
    ["/home/u/bash_profile", "shell"],
    ["/home/u/.bash_aliases", "shell"],
    ["/etc/environment", "shell"],
    ["/srv/app/Dockerfile", "dockerfile"],
    ["/srv/app/Dockerfile.prod", "dockerfile"],
    ["/srv/app/docker-compose.yml", "yaml"],
    ["/tmp/notes.txt", "plaintext"],
    ["/tmp/noext", "plaintext"],
    ["/home/u/.ssh/config", "ini"],
    ["/root/crontab", "ini"],
    ["/srv/hosts", "ini"],
    ["/srv/x/resolv.conf", "ini"],
    ["/srv/a.service", "ini"],
    ["/srv/main.tf", "hcl"],
    ["/srv/run.PS1", "powershell"],
    ["/srv/a.json", "javascript"],
    ["/srv/a.ts", "javascript"],
    ["/srv/page.htm", "html"],
    ["/srv/x.svg", "xml"],
    ["/srv/m.pm", "perl"],
    ["/srv/README.md", "markdown"],
    ["/etc/app/script.py", "python"],
    ["/srv/.env", "shell"],
    ["/srv/constructor", "plaintext"],
    ["", "plaintext"],
  ])("%s opens as %s", (path, lang) => {
    expect(languageForPath(path)).toBe(lang);
  });
});

describe("the stored layout and ratio", () => {
  it.each([
    ["full", "full"],
    ["side", "side"],
    ["FULL", "side"],
    [null, "side"],
  ])("layout %j is %s", (stored, layout) => {
    expect(parseEditorLayout(stored)).toBe(layout);
  });

  it.each([
    ["0.95", 0.8],
    ["abc", 0.6],
    [null, 0.6],
    ["0", 0.6],
    ["", 0.6],
    ["0.1", 0.3],
    ["0.45", 0.45],
    ["-2", 0.3],
    ["Infinity", 0.6],
  ])("ratio %j is used as %s", (stored, ratio) => {
    expect(parseEditorRatio(stored)).toBe(ratio);
  });

  it("follows the pointer within 0.3..0.8 and ignores an area without width", () => {
    expect(ratioAt(600, 100, 1000)).toBe(0.5);
    expect(ratioAt(100, 100, 1000)).toBe(0.3);
    expect(ratioAt(5000, 100, 1000)).toBe(0.8);
    expect(ratioAt(600, 100, 0)).toBeNull();
  });

  it("writes the style variables of the terminal area", () => {
    expect(editorWidthVar(0.6)).toBe("60.00%");
    expect(editorWidthVar(1 / 3)).toBe("33.33%");
    expect(termStripVar(13)).toBe("62px");
    expect(termStripVar(24)).toBe("88px");
  });
});
