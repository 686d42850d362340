// "Apparence": light or dark mode, the terminal theme and its text size.
import { useAppStore } from "../store/appStore";
import { TERMINAL_THEMES, resolveTerminalTheme } from "../core/terminalThemes";
import { modifierLabel } from "../terminal/platform";
import { TerminalPreview } from "../library/TerminalPreview";
import { FONT_DEFAULT, fontSizeHint, shownSettings, stepFontSize, THEME_CHOICES } from "../core/settingsRules";

export function AppearancePanel() {
  const settings = useAppStore((s) => s.vault?.settings);
  const setTheme = useAppStore((s) => s.setTheme);
  const setTerminalTheme = useAppStore((s) => s.setTerminalTheme);
  const setTerminalFontSize = useAppStore((s) => s.setTerminalFontSize);
  const shown = shownSettings(settings);
  const size = shown.terminalFontSize;
  const smaller = stepFontSize(size, -1);
  const larger = stepFontSize(size, 1);
  return (
    <>
      <span className="field-label">Mode</span>
      <div className="settings-choice" role="group" aria-label="Mode d'affichage">
        {THEME_CHOICES.map((c) => (
          <button
            key={c.value}
            type="button"
            className={"btn btn-sm" + (shown.theme === c.value ? " btn-primary" : " btn-ghost")}
            aria-pressed={shown.theme === c.value}
            onClick={() => setTheme(c.value)}
          >
            {c.label}
          </button>
        ))}
      </div>
      <p className="settings-hint">« Système » suit le réglage clair / sombre de l'ordinateur.</p>

      <label className="field-label" htmlFor="settings-terminal-theme">
        Thème du terminal
      </label>
      <select
        id="settings-terminal-theme"
        className="select-input"
        value={shown.terminalTheme}
        onChange={(e) => setTerminalTheme(e.target.value)}
      >
        <option value="auto">Automatique — terminal sombre Halvex (charte)</option>
        {TERMINAL_THEMES.map((t) => (
          <option key={t.id} value={t.id}>
            {t.label}
          </option>
        ))}
      </select>
      <TerminalPreview theme={resolveTerminalTheme(null, shown.terminalTheme)} fontSize={size} />
      <p className="settings-hint">Une connexion SSH peut imposer son propre thème depuis sa fiche.</p>

      <span className="field-label">Taille du texte du terminal</span>
      <div className="settings-choice">
        <button
          type="button"
          className="btn btn-sm btn-ghost"
          aria-label="Réduire le texte"
          disabled={smaller === null}
          onClick={() => smaller !== null && setTerminalFontSize(smaller)}
        >
          A−
        </button>
        <span className="settings-value">{size} px</span>
        <button
          type="button"
          className="btn btn-sm btn-ghost"
          aria-label="Agrandir le texte"
          disabled={larger === null}
          onClick={() => larger !== null && setTerminalFontSize(larger)}
        >
          A+
        </button>
        {size !== FONT_DEFAULT && (
          <button type="button" className="btn btn-sm btn-ghost" onClick={() => setTerminalFontSize(FONT_DEFAULT)}>
            Par défaut
          </button>
        )}
      </div>
      <p className="settings-hint">{fontSizeHint(modifierLabel())}</p>
    </>
  );
}
