// "Général": lock delay, list order, automatic reconnection and the integrated editor for nano.
import { useState } from "react";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { useAppStore } from "../store/appStore";
import { readPref, STORAGE_KEYS, writePref } from "../prefs/storage";
import {
  AUTO_LOCK_CHOICES,
  integratedEditorLayout,
  integratedEditorOn,
  LAYOUT_CHOICES,
  shownSettings,
  SORT_CHOICES,
} from "../core/settingsRules";

export function GeneralPanel() {
  const settings = useAppStore((s) => s.vault?.settings);
  const setAutoLockMinutes = useAppStore((s) => s.setAutoLockMinutes);
  const setConnectionSort = useAppStore((s) => s.setConnectionSort);
  const setAutoReconnect = useAppStore((s) => s.setAutoReconnect);
  const shown = shownSettings(settings);
  return (
    <>
      <label className="field-label" htmlFor="settings-autolock">
        Verrouillage automatique
      </label>
      <select
        id="settings-autolock"
        className="select-input"
        value={shown.autoLockMinutes}
        onChange={(e) => setAutoLockMinutes(Number(e.target.value))}
      >
        {AUTO_LOCK_CHOICES.map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>

      <label className="field-label" htmlFor="settings-sort">
        Ordre des connexions
      </label>
      <select
        id="settings-sort"
        className="select-input"
        value={shown.connectionSort}
        onChange={(e) => setConnectionSort(e.target.value)}
      >
        {SORT_CHOICES.map((c) => (
          <option key={c.value} value={c.value}>
            {c.label}
          </option>
        ))}
      </select>

      <div className="settings-row">
        <span>Reconnexion automatique</span>
        <ToggleSwitch checked={shown.autoReconnect} onChange={setAutoReconnect} label="Activer la reconnexion automatique" />
      </div>
      <p className="settings-hint">
        Une session SSH ou RDP coupée par le réseau est relancée seule (délais croissants, 10 tentatives). Une déconnexion
        volontaire n'est jamais relancée.
      </p>
      <EditorOptionPanel />
    </>
  );
}

export function EditorOptionPanel() {
  const [on, setOn] = useState(() => integratedEditorOn(readPref(STORAGE_KEYS.integratedEditor)));
  const [layout, setLayout] = useState(() => integratedEditorLayout(readPref(STORAGE_KEYS.integratedEditorLayout)));
  return (
    <>
      <div className="settings-row">
        <span>Éditeur intégré pour nano</span>
        <ToggleSwitch
          checked={on}
          label="Ouvrir nano dans l'éditeur intégré"
          onChange={(v) => {
            writePref(STORAGE_KEYS.integratedEditor, v ? "on" : "off");
            setOn(v);
          }}
        />
      </div>
      <p className="settings-hint">
        Dans un terminal SSH, « nano fichier » et « sudo nano fichier » ouvrent le fichier dans l'éditeur de VS Code
        (Monaco), à côté du terminal ou en plein écran (réglable aussi depuis l'éditeur). Rien n'est installé sur le
        serveur ; les shells ouverts par « sudo su », « su - » ou « sudo -i » en profitent aussi. « command nano » lance
        le vrai nano, qui reste utilisé sous tmux et screen.
      </p>
      {on && (
        <>
          <label className="field-label" htmlFor="settings-editor-layout">
            Disposition
          </label>
          <select
            id="settings-editor-layout"
            className="select-input"
            value={layout}
            onChange={(e) => {
              const v = integratedEditorLayout(e.target.value);
              writePref(STORAGE_KEYS.integratedEditorLayout, v);
              setLayout(v);
            }}
          >
            {LAYOUT_CHOICES.map((c) => (
              <option key={c.value} value={c.value}>
                {c.label}
              </option>
            ))}
          </select>
        </>
      )}
    </>
  );
}
