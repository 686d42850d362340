// Local line editing of the simulated serial console: nothing leaves the program.

const DIM = "\x1b[2m";
const RESET = "\x1b[0m";
const ERASE = "\b \b";

export class SimulatedLineDiscipline {
  private buffer = "";
  readonly prompt: string;

  constructor(title: string) {
    this.prompt = `${title}> `;
  }

  get line(): string {
    return this.buffer;
  }

  /** Processes one chunk of typed data and returns everything to echo at once. */
  feed(data: string): string {
    let out = "";
    for (const ch of data) {
      const code = ch.codePointAt(0) as number;
      if (ch === "\r" || ch === "\n") {
        const held = this.buffer.trim() !== "";
        this.buffer = "";
        out += held ? `\r\n${DIM}(simulation — commande ignorée)${RESET}\r\n${this.prompt}` : `\r\n${this.prompt}`;
      } else if (code === 0x7f || code === 0x08) {
        if (this.buffer) {
          this.buffer = dropLast(this.buffer);
          out += ERASE;
        }
      } else if (code === 0x17) {
        const kept = this.buffer.replace(/\S*\s*$/u, "");
        out += ERASE.repeat([...this.buffer].length - [...kept].length);
        this.buffer = kept;
      } else if (code === 0x15) {
        out += ERASE.repeat([...this.buffer].length);
        this.buffer = "";
      } else if (code === 0x03) {
        this.buffer = "";
        out += `^C\r\n${this.prompt}`;
      } else if (code >= 0x20 || ch === "\t") {
        this.buffer += ch;
        out += ch;
      }
    }
    return out;
  }
}

function dropLast(text: string): string {
  const chars = [...text];
  chars.pop();
  return chars.join("");
}

export function serialBanner(host: string, port: number, prompt: string): string {
  return (
    `${DIM}Ouverture du port ${host} (${port} bauds, 8N1)…${RESET}\r\n` +
    `${DIM}Console série active — Ctrl+] pour quitter${RESET}\r\n\r\n${prompt}`
  );
}
