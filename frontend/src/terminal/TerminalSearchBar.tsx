import { useEffect, useRef, useState } from "react";
import { IconChevronDown, IconChevronUp, IconClose } from "../theme/icons";
import type { TerminalKit } from "./terminalKit";
import { searchCountText, searchDecorations, type SearchResult } from "../core/terminalSearch";

type Props = {
  kit: TerminalKit;
  light: boolean;
  initialText: string;
  onClose(): void;
};

export function TerminalSearchBar({ kit, light, initialText, onClose }: Props) {
  const [text, setText] = useState(initialText);
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [result, setResult] = useState<SearchResult>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
    const sub = kit.search.onDidChangeResults((r) => setResult({ resultIndex: r.resultIndex, resultCount: r.resultCount }));
    return () => {
      sub.dispose();
      kit.search.clearDecorations();
    };
  }, [kit]);

  const options = (incremental: boolean) => ({ caseSensitive, incremental, decorations: searchDecorations(light) });

  useEffect(() => {
    if (!text) {
      kit.search.clearDecorations();
      setResult(null);
      return;
    }
    kit.search.findNext(text, options(true));
    // The decorations follow the theme, so a theme change searches again.
  }, [kit, text, caseSensitive, light]);

  const next = () => text && kit.search.findNext(text, options(false));
  const previous = () => text && kit.search.findPrevious(text, options(false));
  const close = () => {
    kit.search.clearDecorations();
    onClose();
    kit.term.focus();
  };
  const count = searchCountText(text, result);

  return (
    <div className="terminal-search" role="search">
      <input
        ref={input}
        className="terminal-search-input"
        value={text}
        placeholder="Rechercher…"
        aria-label="Rechercher dans le terminal"
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        spellCheck={false}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            if (e.shiftKey) previous();
            else next();
          } else if (e.key === "Escape") {
            e.preventDefault();
            close();
          }
        }}
      />
      {count && <span className={"terminal-search-count" + (count.none ? " none" : "")}>{count.text}</span>}
      <button
        type="button"
        className={"terminal-search-btn" + (caseSensitive ? " active" : "")}
        title="Respecter la casse"
        aria-pressed={caseSensitive}
        onClick={() => setCaseSensitive((v) => !v)}
      >
        Aa
      </button>
      <button type="button" className="terminal-search-btn" title="Précédent (Maj+Entrée)" aria-label="Précédent" onClick={previous}>
        <IconChevronUp size={14} />
      </button>
      <button type="button" className="terminal-search-btn" title="Suivant (Entrée)" aria-label="Suivant" onClick={next}>
        <IconChevronDown size={14} />
      </button>
      <button type="button" className="terminal-search-btn" title="Fermer (Échap)" aria-label="Fermer" onClick={close}>
        <IconClose size={14} />
      </button>
    </div>
  );
}
