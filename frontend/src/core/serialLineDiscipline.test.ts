import { describe, expect, it } from "vitest";
import { SimulatedLineDiscipline } from "./serialLineDiscipline";

const DIM_NOTE = "\x1b[2m(simulation — commande ignorée)\x1b[0m";

describe("SimulatedLineDiscipline", () => {
  it.each([
    ["show version\r", `show version\r\n${DIM_NOTE}\r\nsw1> `, ""],
    ["\r", "\r\nsw1> ", ""],
    ["   \n", "   \r\nsw1> ", ""],
    ["\x7f", "", ""],
    ["ab\x7f", "ab\b \b", "a"],
    ["conf t \x17", "conf t \b \b\b \b", "conf "],
    ["abc\x15", "abc\b \b\b \b\b \b", ""],
    ["ab\x03", "ab^C\r\nsw1> ", ""],
    ["a\tb", "a\tb", "a\tb"],
    ["a\x1d\x1b\x01b", "ab", "ab"],
  ])("%j echoes %j and keeps %j", (input, echo, line) => {
    const d = new SimulatedLineDiscipline("sw1");
    expect(d.feed(input)).toBe(echo);
    expect(d.line).toBe(line);
  });
});
