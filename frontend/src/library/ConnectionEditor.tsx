import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Eye, EyeOff, X } from "lucide-react";
import type { Connection, LocalSshKey, Protocol } from "../api/types";
import { getBackend, isDesktopShell } from "../api/backend";
import { useAppStore } from "../store/appStore";
import { registerPendingSave } from "../store/pendingSaves";
import { flattenFolderTree, keyTypeLabel } from "../core/vaultDoc";
import { fieldProps } from "../components/Modal";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { OsTile } from "../os/OsTile";
import { connectionOsIcon, OsGroupLabels, OsIconTable, type OsGroup } from "../os/osIcons";
import { resolveTerminalTheme, TERMINAL_THEMES } from "../core/terminalThemes";
import {
  formFromRecord,
  isFormDirty,
  mergeStoredChange,
  portAfterProtocolChange,
  portError,
  recordFromForm,
  tagsFromText,
  VAULT_KEY_PREFIX,
  type ConnectionForm,
} from "./connectionForm";
import { NotesView } from "./NotesView";
import { TerminalPreview } from "./TerminalPreview";
import "./connectionEditor.css";

export const AUTOSAVE_MS = 500;

/** True when saving the form would change the stored record. */
function patchChangesRecord(stored: Connection, form: ConnectionForm): boolean {
  const patch = recordFromForm(form) as Record<string, unknown>;
  const rec = stored as unknown as Record<string, unknown>;
  return Object.keys(patch).some((k) => JSON.stringify(patch[k]) !== JSON.stringify(rec[k]));
}

/** The detail pane of the selected connection; one editor per connection. */
export function ConnectionDetail() {
  const id = useAppStore((s) => s.selectedConnectionId);
  const exists = useAppStore((s) => Boolean(id && s.vault?.connections.some((c) => c.id === id)));
  if (!id || !exists) return null;
  return <ConnectionEditor key={id} connectionId={id} />;
}

function Field({ label, hint, children, htmlFor }: { label: string; hint?: string; children: ReactNode; htmlFor?: string }) {
  return (
    <div className="editor-field">
      <label className="field-label" htmlFor={htmlFor}>
        {label}
        {hint && <span className="field-hint">{hint}</span>}
      </label>
      {children}
    </div>
  );
}

function Choice<T extends string>({
  value,
  options,
  onChange,
  label,
}: {
  value: T;
  options: [T, string][];
  onChange: (v: T) => void;
  label: string;
}) {
  return (
    <div className="segmented" role="group" aria-label={label}>
      {options.map(([v, text]) => (
        <button key={v} type="button" className={value === v ? "active" : ""} aria-pressed={value === v} onClick={() => onChange(v)}>
          {text}
        </button>
      ))}
    </div>
  );
}

export function ConnectionEditor({ connectionId }: { connectionId: string }) {
  const stored = useAppStore((s) => s.vault?.connections.find((c) => c.id === connectionId));
  const folders = useAppStore((s) => s.vault?.folders);
  const vaultKeys = useAppStore((s) => s.vault?.sshKeys);
  const globalTerminalTheme = useAppStore((s) => s.vault?.settings?.terminalTheme);
  const fontSize = useAppStore((s) => s.vault?.settings?.terminalFontSize);
  const store = useAppStore.getState;

  const [form, setForm] = useState<ConnectionForm | null>(() => (stored ? formFromRecord(stored) : null));
  const [prevStored, setPrevStored] = useState<Connection | undefined>(stored);
  const [showPassword, setShowPassword] = useState(false);
  const [notesMode, setNotesMode] = useState<"view" | "edit">(() => (stored?.notes?.trim() ? "view" : "edit"));
  const [localKeys, setLocalKeys] = useState<LocalSshKey[] | null>(null);

  const ownSave = useRef<ConnectionForm | undefined>(undefined);
  // A record changed elsewhere: take over only the fields that changed there.
  if (stored && prevStored && stored !== prevStored && form) {
    setPrevStored(stored);
    setForm(mergeStoredChange(form, prevStored, stored, ownSave.current));
  }

  const latest = useRef({ form, stored });
  latest.current = { form, stored };

  const save = () => {
    const { form: f, stored: s } = latest.current;
    if (!f || !s) return;
    if (!isFormDirty(f, s) || !patchChangesRecord(s, f)) return;
    const patch = recordFromForm(f);
    ownSave.current = formFromRecord({ ...s, ...patch } as Connection);
    store().updateConnection(s.id, patch);
  };
  const saveRef = useRef(save);
  saveRef.current = save;

  useEffect(() => {
    const unregister = registerPendingSave(() => saveRef.current());
    return () => {
      unregister();
      saveRef.current();
    };
  }, []);

  const pending = Boolean(form && stored && isFormDirty(form, stored) && patchChangesRecord(stored, form));
  useEffect(() => {
    if (!pending) return;
    const t = setTimeout(() => saveRef.current(), AUTOSAVE_MS);
    return () => clearTimeout(t);
  }, [form, pending]);

  const protocol = form?.protocol;
  useEffect(() => {
    if (protocol !== "ssh") return;
    let live = true;
    getBackend()
      .listSshKeys()
      .then((keys) => live && setLocalKeys(keys))
      .catch(() => live && setLocalKeys(null));
    return () => {
      live = false;
    };
  }, [protocol]);

  const flatFolders = useMemo(() => flattenFolderTree(folders ?? []), [folders]);

  if (!stored || !form) return null;

  const set = <K extends keyof ConnectionForm>(key: K, value: ConnectionForm[K]) =>
    setForm((f) => (f ? { ...f, [key]: value } : f));

  const isSsh = form.protocol === "ssh";
  const isRdp = form.protocol === "rdp";
  const isSerial = form.protocol === "serial";
  const keyLogin = isSsh && form.authMethod === "key";
  const vaultKeyList = vaultKeys ?? [];
  const chosenVaultKey = form.keyRef.startsWith(VAULT_KEY_PREFIX)
    ? vaultKeyList.find((k) => VAULT_KEY_PREFIX + k.id === form.keyRef)
    : undefined;
  const keyKnown =
    form.keyRef === "" || Boolean(chosenVaultKey) || Boolean(localKeys?.some((k) => k.path === form.keyRef));
  const shownIcon = connectionOsIcon({ ...stored, protocol: form.protocol, osIcon: form.osIcon || undefined });
  const autoIcon = connectionOsIcon({ ...stored, protocol: form.protocol, osIcon: undefined });
  const desktop = isDesktopShell();
  const portProblem = portError(form);

  const changeProtocol = (p: Protocol) =>
    setForm((f) => (f ? { ...f, protocol: p, port: portAfterProtocolChange(f.port, p) } : f));

  const browseKey = async () => {
    try {
      const path = await getBackend().openFileDialog({ multiple: false, title: "Choisir une clé privée" });
      if (path) set("keyRef", path);
    } catch {
      // the dialog could not open: nothing chosen
    }
  };
  const browseDrive = async () => {
    try {
      const path = await getBackend().openFileDialog({ directory: true, multiple: false, title: "Dossier à partager" });
      if (path) set("drivePath", path);
    } catch {
      // nothing chosen
    }
  };

  const passwordLabel = keyLogin ? (chosenVaultKey ? "Mot de passe (non utilisé)" : "Passphrase de la clé") : "Mot de passe";
  const securityHint =
    form.rdpSecurity === "nla"
      ? "Les identifiants sont validés avant l'ouverture du bureau (CredSSP) ; le serveur ne peut pas rétrograder la connexion."
      : form.rdpSecurity === "tls"
        ? "CredSSP n'est jamais tenté : c'est l'écran de connexion du serveur qui s'affiche dans la session."
        : "Recommandé. NLA quand le serveur le propose, TLS simple sinon.";

  return (
    <aside className="detail-pane" aria-label={`Détails de ${stored.name}`}>
      <header className="detail-header">
        <h2 className="detail-title">{stored.name}</h2>
        <button
          type="button"
          className="btn-icon detail-close"
          aria-label="Fermer le panneau de détails"
          onClick={() => store().selectConnection(null)}
        >
          <X size={14} aria-hidden="true" />
        </button>
      </header>
      <div className="detail-body">
        <button type="button" className="btn btn-primary btn-block" onClick={() => void store().openConnectionSession(stored.id)}>
          Ouvrir la session
        </button>

        <Field label="Nom" htmlFor="ed-name">
          <input id="ed-name" className="text-input" value={form.name} onChange={(e) => set("name", e.target.value)} {...fieldProps} />
        </Field>
        <div className="editor-row">
          <Field label={isSerial ? "Port série" : "Hôte"} htmlFor="ed-host">
            <input id="ed-host" className="text-input" value={form.host} onChange={(e) => set("host", e.target.value)} {...fieldProps} />
          </Field>
          <Field label={isSerial ? "Vitesse (bauds)" : "Port"} htmlFor="ed-port">
            <input
              id="ed-port"
              className={"text-input editor-port" + (portProblem ? " input-error" : "")}
              inputMode="numeric"
              value={form.port}
              aria-invalid={portProblem ? true : undefined}
              aria-describedby={portProblem ? "ed-port-error" : undefined}
              onChange={(e) => set("port", e.target.value)}
              {...fieldProps}
            />
            {portProblem && (
              <p id="ed-port-error" className="error-text" role="alert">
                {portProblem}
              </p>
            )}
          </Field>
        </div>
        <Field label="Protocole" htmlFor="ed-proto">
          <select id="ed-proto" className="select-input" value={form.protocol} onChange={(e) => changeProtocol(e.target.value as Protocol)}>
            <option value="rdp">RDP</option>
            <option value="ssh">SSH</option>
            <option value="serial">Série</option>
          </select>
        </Field>
        <Field label="Système" hint=" (logo de la liste)" htmlFor="ed-os">
          <div className="editor-os">
            <OsTile icon={shownIcon} size={34} />
            <select id="ed-os" className="select-input" value={form.osIcon} onChange={(e) => set("osIcon", e.target.value)}>
              <option value="">
                Automatique — {autoIcon.label}
                {stored.osDetected ? " (détecté)" : ""}
              </option>
              {(["linux", "bsd", "other"] as OsGroup[]).map((g) => (
                <optgroup key={g} label={OsGroupLabels[g]}>
                  {OsIconTable.filter((e) => e.group === g).map((e) => (
                    <option key={e.id} value={e.id}>
                      {e.label}
                    </option>
                  ))}
                </optgroup>
              ))}
            </select>
          </div>
        </Field>
        <Field label="Identifiant" htmlFor="ed-user">
          <input id="ed-user" className="text-input" value={form.username} onChange={(e) => set("username", e.target.value)} {...fieldProps} />
        </Field>

        {isSsh && (
          <Field label="Authentification">
            <Choice
              label="Authentification"
              value={form.authMethod}
              options={[
                ["password", "Mot de passe"],
                ["key", "Clé SSH"],
              ]}
              onChange={(v) => set("authMethod", v)}
            />
          </Field>
        )}
        {keyLogin && (
          <Field label="Clé privée" htmlFor="ed-key">
            <div className="editor-inline">
              <select
                id="ed-key"
                className="select-input"
                value={form.keyRef}
                onChange={(e) => {
                  if (e.target.value !== "__unknown__") set("keyRef", e.target.value);
                }}
              >
                <option value="">— Choisir une clé —</option>
                {vaultKeyList.length > 0 && (
                  <optgroup label="Coffre (synchronisées)">
                    {vaultKeyList.map((k) => (
                      <option key={k.id} value={VAULT_KEY_PREFIX + k.id}>
                        {k.name} · {keyTypeLabel(k.algorithm)}
                      </option>
                    ))}
                  </optgroup>
                )}
                {localKeys && localKeys.length > 0 && (
                  <optgroup label="Ce poste (~/.ssh)">
                    {localKeys.map((k) => (
                      <option key={k.path} value={k.path}>
                        {k.name}
                        {k.keyType ? ` · ${k.keyType}` : ""}
                        {k.encrypted ? " · chiffrée" : ""}
                      </option>
                    ))}
                  </optgroup>
                )}
                {!keyKnown && (
                  <option value={form.keyRef}>
                    {form.keyRef.startsWith(VAULT_KEY_PREFIX) ? "Clé supprimée du coffre" : form.keyRef}
                  </option>
                )}
              </select>
              {desktop && (
                <button type="button" className="btn btn-ghost btn-sm" onClick={() => void browseKey()}>
                  Parcourir…
                </button>
              )}
            </div>
            {chosenVaultKey ? (
              <div className="editor-key-detail mono" title={chosenVaultKey.fingerprint}>
                {chosenVaultKey.fingerprint}
              </div>
            ) : (
              form.keyRef &&
              !form.keyRef.startsWith(VAULT_KEY_PREFIX) && <div className="editor-key-detail mono">{form.keyRef}</div>
            )}
          </Field>
        )}
        {isSsh && (
          <div className="editor-inline editor-key-actions">
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => store().openKeyDeploy([stored.id])}>
              Déployer une clé sur ce serveur…
            </button>
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => store().setKeysManagerOpen(true)}>
              Gérer les clés
            </button>
          </div>
        )}
        <Field label={passwordLabel} hint={keyLogin && !chosenVaultKey ? " (optionnelle)" : undefined} htmlFor="ed-password">
          <div className="editor-inline">
            <input
              id="ed-password"
              className="text-input"
              type={showPassword ? "text" : "password"}
              value={form.password}
              onChange={(e) => set("password", e.target.value)}
              {...fieldProps}
            />
            <button
              type="button"
              className="btn-icon"
              aria-label={showPassword ? "Masquer le mot de passe" : "Afficher le mot de passe"}
              onClick={() => setShowPassword((v) => !v)}
            >
              {showPassword ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
            </button>
          </div>
        </Field>
        <Field label="Dossier" htmlFor="ed-folder">
          <select
            id="ed-folder"
            className="select-input"
            value={form.folderId ?? ""}
            onChange={(e) => set("folderId", e.target.value || null)}
          >
            <option value="">— Racine —</option>
            {flatFolders.map((f) => (
              <option key={f.id} value={f.id}>
                {"\u00a0\u00a0".repeat(f.depth) + f.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Étiquettes" hint=" (séparées par des virgules)" htmlFor="ed-tags">
          <input
            id="ed-tags"
            className="text-input"
            placeholder="prod, critique…"
            value={form.tagsText}
            onChange={(e) => set("tagsText", e.target.value)}
            // Leaving the field shows the set that is stored: "prod, prod" becomes "prod".
            onBlur={() => set("tagsText", tagsFromText(form.tagsText).join(", "))}
            {...fieldProps}
          />
        </Field>

        {isRdp && (
          <section className="editor-section">
            <h3>Sécurité</h3>
            <Field label="Authentification réseau (NLA)" htmlFor="ed-sec">
              <select
                id="ed-sec"
                className="select-input"
                value={form.rdpSecurity}
                onChange={(e) => set("rdpSecurity", e.target.value as ConnectionForm["rdpSecurity"])}
              >
                <option value="auto">Automatique — NLA si le serveur le propose</option>
                <option value="nla">NLA requis — refuser le repli TLS</option>
                <option value="tls">TLS sans NLA — serveurs sans NLA</option>
              </select>
            </Field>
            <p className="editor-hint">{securityHint}</p>
          </section>
        )}
        {isRdp && (
          <section className="editor-section">
            <h3>Affichage</h3>
            <Field label="Résolution" htmlFor="ed-res">
              <select id="ed-res" className="select-input" value={form.resolution} onChange={(e) => set("resolution", e.target.value)}>
                <option value="fullscreen">Plein écran</option>
                <option value="1920x1080">1920×1080</option>
                <option value="1280x720">1280×720</option>
                <option value="custom">Personnalisée</option>
              </select>
            </Field>
            {form.resolution === "custom" && (
              <div className="editor-row">
                <Field label="Largeur" htmlFor="ed-w">
                  <input id="ed-w" className="text-input" inputMode="numeric" value={form.customWidth} onChange={(e) => set("customWidth", e.target.value)} {...fieldProps} />
                </Field>
                <Field label="Hauteur" htmlFor="ed-h">
                  <input id="ed-h" className="text-input" inputMode="numeric" value={form.customHeight} onChange={(e) => set("customHeight", e.target.value)} {...fieldProps} />
                </Field>
              </div>
            )}
            <Field label="Profondeur de couleurs" htmlFor="ed-depth">
              <select id="ed-depth" className="select-input" value={form.colorDepth} onChange={(e) => set("colorDepth", Number(e.target.value))}>
                <option value={16}>16 bits</option>
                <option value={24}>24 bits</option>
                <option value={32}>32 bits</option>
              </select>
            </Field>
            <Field label="Images par seconde" hint=" (fluidité du bureau, intégré uniquement)" htmlFor="ed-fps">
              <select id="ed-fps" className="select-input" value={form.fps} onChange={(e) => set("fps", e.target.value)}>
                <option value="15">15 i/s — économe (connexion lente)</option>
                <option value="30">30 i/s — par défaut</option>
                <option value="60">60 i/s — fluide (réseau local)</option>
              </select>
            </Field>
          </section>
        )}
        {isRdp && (
          <section className="editor-section">
            <h3>Redirections locales</h3>
            <div className="editor-switch">
              <span>Presse-papiers</span>
              <ToggleSwitch label="Presse-papiers" checked={form.clipboard} onChange={(v) => set("clipboard", v)} />
            </div>
            <div className="editor-switch">
              <span>Imprimantes</span>
              <ToggleSwitch label="Imprimantes" checked={form.printers} onChange={(v) => set("printers", v)} />
            </div>
            <div className="editor-switch">
              <span>Lecteurs</span>
              <ToggleSwitch label="Lecteurs" checked={form.drives} onChange={(v) => set("drives", v)} />
            </div>
            {form.drives && (
              <>
                <Field label="Dossier partagé" hint=" (apparaît sous \\tsclient côté serveur)" htmlFor="ed-drive">
                  <div className="editor-inline">
                    <input
                      id="ed-drive"
                      className="text-input"
                      placeholder="Aucun dossier choisi"
                      value={form.drivePath}
                      onChange={(e) => set("drivePath", e.target.value)}
                      {...fieldProps}
                    />
                    {desktop && (
                      <button type="button" className="btn btn-ghost btn-sm" onClick={() => void browseDrive()}>
                        Choisir…
                      </button>
                    )}
                  </div>
                </Field>
                <p className="editor-hint">
                  macOS/Linux : redirection intégrée à la session. Windows : via le bouton « mstsc (secours) ».
                </p>
              </>
            )}
          </section>
        )}
        {!isRdp && (
          <section className="editor-section">
            <h3>Terminal</h3>
            <Field label="Thème du terminal" htmlFor="ed-term">
              <select id="ed-term" className="select-input" value={form.terminalTheme} onChange={(e) => set("terminalTheme", e.target.value)}>
                <option value="">Thème global (Paramètres)</option>
                {TERMINAL_THEMES.map((t) => (
                  <option key={t.id} value={t.id}>
                    {t.label}
                  </option>
                ))}
              </select>
            </Field>
            <TerminalPreview theme={resolveTerminalTheme(form.terminalTheme || null, globalTerminalTheme)} fontSize={fontSize} />
            <p className="editor-hint">Un thème distinctif (« Alerte ») évite de se tromper de serveur. Synchronisé avec la fiche.</p>
          </section>
        )}
        <section className="editor-section">
          <h3>Commentaires</h3>
          <Choice
            label="Commentaires"
            value={notesMode}
            options={[
              ["view", "Aperçu"],
              ["edit", "Éditer"],
            ]}
            onChange={setNotesMode}
          />
          {notesMode === "edit" ? (
            <textarea
              className="text-input editor-notes"
              rows={9}
              aria-label="Commentaires (Markdown)"
              placeholder="Markdown pris en charge : **gras**, *italique*, `code`, listes, titres, liens…"
              value={form.notes}
              onChange={(e) => set("notes", e.target.value)}
              {...fieldProps}
            />
          ) : (
            <NotesView notes={form.notes} />
          )}
        </section>
      </div>
      <footer className="detail-autosave">
        <span className={"autosave-dot" + (pending ? " pending" : "")} aria-hidden="true" />
        {pending ? "Enregistrement…" : "Enregistré automatiquement"}
      </footer>
    </aside>
  );
}
