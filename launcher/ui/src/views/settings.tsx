// The launcher's settings as a working copy saved as a whole, the CurseForge key, updates and the about card.

import {
  ArrowUpCircle,
  Check,
  Database,
  ExternalLink,
  FileText,
  FolderOpen,
  Info,
  KeyRound,
  RefreshCw,
  Rocket,
  User,
} from "lucide-preact";
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { JavaInstall, Settings, UpdateCheck } from "../bridge/types";
import { HeroStat, PageHero } from "../components/header";
import { LeaveQuestion, useUnsavedMark } from "../components/leave";
import { Badge, Button, cx, Field, Spinner, Toggle } from "../components/ui";
import { downloadsFromText } from "../lib/instances";
import { commands, openPath, openUrl } from "../state/commands";
import { usePage } from "../state/context";
import { useWorkingCopy } from "../state/use-working-copy";

export const CURSEFORGE_CONSOLE = "https://console.curseforge.com/";

const ID_BOX = "settings-msa-id";
const ID_PROBLEM = "settings-msa-id-problem";
const GUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// Why a typed Microsoft application id cannot be saved, or null when it can. Empty is allowed: the environment
// variable or the id built into the program is used then.
export function msaClientIdProblem(id: string): string | null {
  const text = id.trim();
  if (text === "" || GUID.test(text)) return null;
  return "The application ID is a GUID like 00000000-0000-0000-0000-000000000000. Copy the Application (client) ID from the Overview page of your Azure app registration.";
}

const SECTIONS = [
  { id: "launching", label: "Launching", icon: <Rocket size={16} /> },
  { id: "signin", label: "Microsoft sign-in", icon: <User size={16} /> },
  { id: "providers", label: "Content providers", icon: <Database size={16} /> },
  { id: "updates", label: "Updates", icon: <ArrowUpCircle size={16} /> },
  { id: "about", label: "About", icon: <Info size={16} /> },
] as const;

// The Java installations found, one choice each, their path as value.
export function JavaChoices({ javas }: { javas: readonly JavaInstall[] }) {
  return (
    <>
      {javas.map((j) => (
        <option key={j.path} value={j.path}>
          {`Java ${j.version} · ${j.source}`}
        </option>
      ))}
    </>
  );
}

function SettingRow(props: { title: string; desc: string; children: ComponentChildren }) {
  return (
    <div class="setting-row">
      <div class="setting-text">
        <div class="setting-title">{props.title}</div>
        <div class="setting-desc">{props.desc}</div>
      </div>
      {props.children}
    </div>
  );
}

function Card(props: {
  id: string;
  title: string;
  desc: ComponentChildren;
  side?: ComponentChildren;
  children?: ComponentChildren;
}) {
  return (
    <section class="card settings-card" id={`set-${props.id}`}>
      <div class="card-head">
        <div>
          <h2 class="h3">{props.title}</h2>
          <div class="card-desc">{props.desc}</div>
        </div>
        {props.side}
      </div>
      {props.children}
    </section>
  );
}

export function SettingsView() {
  const page = usePage();
  const boot = page.boot.value;
  // A reload (every task end, game exit and account event) brings only the settings the player has not changed.
  const copy = useWorkingCopy<Settings>(boot?.settings ?? null);
  const { base: saved, work, setWork, dirty } = copy;
  const [keyText, setKeyText] = useState("");
  // What the player is typing in the downloads box; the stored number shows again when it loses the focus, so
  // clearing the box to type another number does not put 8 in front of it.
  const [downloadsText, setDownloadsText] = useState<string | null>(null);
  const [javas, setJavas] = useState<JavaInstall[]>([]);
  const [marked, setMarked] = useState<string>("launching");
  const [check, setCheck] = useState<UpdateCheck | null>(null);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);

  useEffect(() => {
    commands.detectJava().then(setJavas, () => setJavas([]));
  }, []);
  // A section asked for by another view (the Accounts dialog) comes into view once its card is drawn.
  const askedSection = page.settingsSection.value;
  const drawn = work !== null;
  useEffect(() => {
    if (!askedSection || !drawn) return;
    page.settingsSection.value = null;
    setMarked(askedSection);
    const card = document.getElementById(`set-${askedSection}`);
    card?.scrollIntoView({ block: "start" });
    // The player was sent here to fill the section's box: the focus waits in it.
    card?.querySelector<HTMLInputElement>("input")?.focus({ preventScroll: true });
  }, [askedSection, drawn, page.settingsSection]);

  // An id the player did not touch is never held against a save: it may come from the environment.
  const idProblem =
    !work || !saved || work.msa_client_id === saved.msa_client_id ? null : msaClientIdProblem(work.msa_client_id ?? "");
  // A typed key not yet stored is unsaved input too: the bar, the question and Save hold it with the settings.
  const keyTyped = keyText.trim() !== "";
  const unsaved = dirty || keyTyped;
  const canSave = unsaved && idProblem === null;

  // The box being typed in, with the hint that says why it cannot be saved, stays above the unsaved-changes bar,
  // which sticks to the bottom of the view, and above the toasts, which stand on the bar: when the bar, a hint or a
  // toast appears, and when the focus moves to a box under them.
  const bar = useRef<HTMLDivElement>(null);
  const cards = useRef<HTMLDivElement>(null);
  const keepAboveBar = useCallback(() => {
    const field = document.activeElement;
    const box = bar.current;
    if (!(field instanceof HTMLElement) || !cards.current?.contains(field) || box?.contains(field)) return;
    const view = field.closest(".main-view");
    if (!view) return;
    const rect = field.getBoundingClientRect();
    const hintId = field.getAttribute("aria-describedby");
    const hint = hintId ? document.getElementById(hintId) : null;
    const bottom = Math.max(rect.bottom, hint?.getBoundingClientRect().bottom ?? 0);
    const barTop = box ? box.getBoundingClientRect().top : view.getBoundingClientRect().bottom;
    let limit = barTop;
    // The toasts stand on the bar (or on the window's edge) and cover what is under them in their column.
    const stack = document.querySelector(".toast-stack");
    if (stack && stack.childElementCount > 0) {
      const toasts = stack.getBoundingClientRect();
      const floor = box ? barTop - 10 : toasts.bottom;
      if (toasts.left < rect.right && toasts.right > rect.left) limit = Math.min(limit, floor - toasts.height);
    }
    // Never so far that the box itself leaves the top of the view.
    const room = rect.top - view.getBoundingClientRect().top - 8;
    const over = Math.min(bottom + 12 - limit, room);
    if (over > 0) view.scrollBy({ top: over, behavior: "instant" });
  }, []);
  const toastCount = page.toasts.value.length;
  const hinted = idProblem !== null;
  useLayoutEffect(() => {
    if (unsaved) keepAboveBar();
  }, [unsaved, hinted, toastCount, keepAboveBar]);
  // The toasts stand on the bar while it shows, so they never cover its Save.
  const taskCount = page.tasks.value.size;
  useLayoutEffect(() => {
    const box = bar.current;
    const view = box?.closest(".main-view");
    if (!unsaved || !box || !view) return;
    const measure = () => {
      const floor = Math.max(0, Math.round(window.innerHeight - box.getBoundingClientRect().top + 10));
      if (page.toastFloor.peek() !== floor) page.toastFloor.value = floor;
    };
    measure();
    window.addEventListener("resize", measure);
    view.addEventListener("scroll", measure, { passive: true });
    return () => {
      window.removeEventListener("resize", measure);
      view.removeEventListener("scroll", measure);
      page.toastFloor.value = 0;
    };
  }, [unsaved, taskCount, page]);
  // Leaving the page with unsaved changes asks first.
  const holder = useUnsavedMark("settings", unsaved);

  // Stores the typed key (or removes the stored one for null); whether that went through. A failure keeps the text.
  const storeKey = async (key: string | null): Promise<boolean> => {
    try {
      const configured = await commands.curseforgeKeySet(key);
      // Only what was stored is cleared: a key typed again meanwhile stays.
      setKeyText((typed) => (key !== null && typed.trim() === key ? "" : typed));
      await page.refresh();
      page.toast({
        tone: "success",
        title: configured ? "CurseForge key stored in the system keyring" : "CurseForge key removed",
      });
      return true;
    } catch (err) {
      page.fail("Could not store key", err);
      return false;
    }
  };

  // Whether the save went through; a failure is reported and keeps the working copy and the typed key.
  const save = async (): Promise<boolean> => {
    if (!work || !canSave) return false;
    if (dirty) {
      const sent = work;
      try {
        const stored = await commands.settingsSave(sent);
        copy.saved(sent, stored);
        page.settingsSaved(stored);
        page.toast({ tone: "success", title: "Settings saved" });
      } catch (err) {
        page.fail("Could not save settings", err);
        return false;
      }
    }
    return keyTyped ? storeKey(keyText.trim()) : true;
  };
  const discard = () => {
    if (saved) setWork(saved);
    setKeyText("");
  };
  // Ctrl+S saves from anywhere on the page.
  const saveRef = useRef(save);
  saveRef.current = save;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "s") {
        e.preventDefault();
        void saveRef.current();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  if (!boot || !work || !saved) return null;
  const set = (patch: Partial<Settings>) => setWork({ ...work, ...patch });
  // Enter in a settings box saves, as in a form; the key box is left alone (it has its own "Store key").
  const onFieldKey = (e: KeyboardEvent) => {
    const target = e.target;
    if (e.key !== "Enter" || !(target instanceof HTMLInputElement) || target.type === "password") return;
    e.preventDefault();
    // An id that cannot be saved: the box and the reason come into sight instead.
    const idBox = document.getElementById(ID_BOX);
    if (idProblem !== null && idBox) {
      idBox.focus({ preventScroll: true });
      keepAboveBar();
      return;
    }
    void save();
  };
  // A crash that the unsaved changes kept from Home: said where the player looks (the bar while it shows), with the
  // way to its card.
  const heldCrash = page.heldCrash.value;
  const crashNotice = heldCrash ? (
    <div class="callout warn settings-crash">
      <span class="grow">{heldCrash.text}</span>
      <Button size="sm" label="Show crash" onClick={() => page.setPage("home")} />
    </div>
  ) : null;

  const checkNow = async () => {
    setCheckError(null);
    setChecking(true);
    try {
      setCheck(await commands.updateCheck());
    } catch (err) {
      setCheckError(
        err && typeof err === "object" && "message" in err
          ? String((err as { message: unknown }).message)
          : String(err),
      );
    } finally {
      setChecking(false);
    }
  };

  const goTo = (id: string) => {
    setMarked(id);
    document
      .getElementById(`set-${id}`)
      ?.scrollIntoView({ block: "start", behavior: saved.reduce_motion ? "auto" : "smooth" });
  };

  const accounts = boot.accounts.accounts.length;
  const providersOn = boot.curseforge_configured && work.curseforge_enabled;
  const installing = page.updateInstalling.value;
  return (
    <div class="page full-bleed" data-view="settings">
      <PageHero
        seed={53}
        eyebrow="Preferences"
        title="Settings"
        body={
          <>
            Launcher data lives in <code>{boot.data_dir}</code>, separate from your normal .minecraft folder.
          </>
        }
        actions={
          <>
            {unsaved ? <Button tone="ghost" label="Discard" onClick={discard} /> : null}
            <Button
              tone="primary"
              label={unsaved ? "Save changes" : "Saved"}
              disabled={!canSave}
              onClick={() => void save()}
            />
          </>
        }
        stats={
          <>
            <HeroStat
              label="Accounts"
              value={accounts > 0 ? `${accounts} signed in` : "None"}
              tone={accounts > 0 ? "good" : undefined}
            />
            <HeroStat
              label="Providers"
              value={providersOn ? "Modrinth + CF" : "Modrinth"}
              sub={boot.curseforge_configured ? "CurseForge key stored" : "CurseForge off"}
            />
            <HeroStat
              label="Downloads"
              value={`${work.download_concurrency} parallel`}
              sub={work.java_path ? "Custom Java" : "Mojang Java runtime"}
            />
            <HeroStat
              label="This PC"
              value={`${(boot.system.total_memory_mb / 1024).toFixed(0)} GB RAM`}
              sub={`${boot.system.cpu_threads} threads`}
            />
          </>
        }
      />
      <div class="page-body">
        <div class="settings-layout">
          <nav class="legal-list settings-nav" aria-label="Settings sections">
            {SECTIONS.map((s) => (
              <button
                type="button"
                key={s.id}
                class={cx("legal-entry", marked === s.id && "on")}
                onClick={() => goTo(s.id)}
              >
                {s.icon}
                <span>{s.label}</span>
              </button>
            ))}
          </nav>
          <div class="settings-cards" ref={cards} onKeyDown={onFieldKey} onFocusIn={keepAboveBar}>
            {heldCrash && !unsaved ? crashNotice : null}
            <Card id="launching" title="Launching" desc="Keeping the launcher out of the way while you play.">
              <SettingRow
                title="Minimize launcher while playing"
                desc="Animations, timers and log streaming stop while a game runs either way."
              >
                <Toggle
                  checked={work.minimize_on_launch}
                  label="Minimize launcher while playing"
                  onChange={(v) => set({ minimize_on_launch: v })}
                />
              </SettingRow>
              <SettingRow
                title="Close launcher after launch"
                desc="Frees the launcher's memory completely. Crash reports are shown next time you open it."
              >
                <Toggle
                  checked={work.close_on_launch}
                  label="Close launcher after launch"
                  onChange={(v) => set({ close_on_launch: v })}
                />
              </SettingRow>
              <SettingRow title="Reduce motion" desc="Turns off transitions in the launcher.">
                <Toggle
                  checked={work.reduce_motion}
                  label="Reduce motion"
                  onChange={(v) => set({ reduce_motion: v })}
                />
              </SettingRow>
              <SettingRow
                title="Show snapshot versions"
                desc="Lists Minecraft snapshots when creating instances. No verified performance stack exists for snapshots."
              >
                <Toggle
                  checked={work.show_snapshots}
                  label="Show snapshot versions"
                  onChange={(v) => set({ show_snapshots: v })}
                />
              </SettingRow>
              <div class="form-pair settings-fields">
                <Field label="Default Java" hint="Automatic uses Mojang's runtime for each Minecraft version.">
                  <select
                    value={work.java_path ?? ""}
                    onChange={(e) => set({ java_path: e.currentTarget.value === "" ? null : e.currentTarget.value })}
                  >
                    <option value="">Automatic (recommended)</option>
                    <JavaChoices javas={javas} />
                  </select>
                </Field>
                <Field label="Parallel downloads" hint="1–16. Higher is faster on fast connections.">
                  <input
                    type="number"
                    min={1}
                    max={16}
                    value={downloadsText ?? String(work.download_concurrency)}
                    onInput={(e) => {
                      setDownloadsText(e.currentTarget.value);
                      set({ download_concurrency: downloadsFromText(e.currentTarget.value) });
                    }}
                    onBlur={() => setDownloadsText(null)}
                  />
                </Field>
              </div>
              <div class="settings-fields">
                <Field
                  label="Monitor refresh rate"
                  hint={`Detected: ${boot.refresh_rate ? `${boot.refresh_rate} Hz` : "unknown"}. Used for FPS-cap warnings.`}
                >
                  <input
                    type="number"
                    placeholder="Automatic"
                    value={work.refresh_rate_override === null ? "" : String(work.refresh_rate_override)}
                    onInput={(e) => {
                      const text = e.currentTarget.value;
                      set({ refresh_rate_override: text === "" ? null : Number(text) });
                    }}
                  />
                </Field>
              </div>
            </Card>
            <Card
              id="signin"
              title="Microsoft sign-in"
              desc="Signing in needs the application (client) ID of an Azure app registration; see /usr/share/doc/kavro/AUTH_SETUP.md."
            >
              <div class="settings-fields">
                <Field
                  label="Azure application ID"
                  hint="When empty, the KAVRO_MSA_CLIENT_ID environment variable or the ID built into this program is used."
                >
                  <input
                    id={ID_BOX}
                    type="text"
                    class="mono"
                    autoComplete="off"
                    spellcheck={false}
                    placeholder="00000000-0000-0000-0000-000000000000"
                    aria-invalid={idProblem !== null}
                    aria-describedby={idProblem !== null ? ID_PROBLEM : undefined}
                    value={work.msa_client_id ?? ""}
                    onInput={(e) => set({ msa_client_id: e.currentTarget.value.trim() })}
                  />
                </Field>
              </div>
              {idProblem ? (
                <div class="callout error settings-callout" role="alert" id={ID_PROBLEM}>
                  {idProblem}
                </div>
              ) : null}
            </Card>
            <Card
              id="providers"
              title="Content providers"
              desc="Modrinth works without setup. CurseForge requires an API key from the CurseForge for Studios console."
              side={
                boot.curseforge_configured ? (
                  <Badge tone="success" icon={<Check size={12} />} text="CurseForge key stored" />
                ) : (
                  <Badge text="CurseForge not configured" />
                )
              }
            >
              <SettingRow
                title="Use CurseForge"
                desc={
                  boot.curseforge_configured
                    ? "When off, all searches and updates use Modrinth only."
                    : "Needs a CurseForge API key: add one below. Until then, searches and updates use Modrinth only."
                }
              >
                {/* Without a key CurseForge is off whatever the stored choice, and the switch shows that. */}
                <Toggle
                  checked={work.curseforge_enabled && boot.curseforge_configured}
                  disabled={!boot.curseforge_configured}
                  label="Use CurseForge"
                  onChange={(v) => set({ curseforge_enabled: v })}
                />
              </SettingRow>
              <div class="settings-fields">
                <Field
                  label="CurseForge API key"
                  hint="Stored in the system keyring. Never written to settings files or logs."
                >
                  <div class="key-row">
                    <input
                      type="password"
                      class="mono"
                      autoComplete="off"
                      placeholder={boot.curseforge_configured ? "•••••••• (stored)" : "$2a$10$…"}
                      value={keyText}
                      onInput={(e) => setKeyText(e.currentTarget.value)}
                    />
                    <Button
                      icon={<KeyRound size={14} />}
                      label="Store key"
                      disabled={keyText.trim() === ""}
                      onClick={() => void storeKey(keyText.trim())}
                    />
                    {boot.curseforge_configured ? (
                      <Button tone="ghost" label="Remove" onClick={() => void storeKey(null)} />
                    ) : null}
                  </div>
                </Field>
              </div>
              <Button
                size="sm"
                tone="ghost"
                icon={<ExternalLink size={14} />}
                label="Get a CurseForge API key"
                onClick={() => openUrl(CURSEFORGE_CONSOLE).catch((err) => page.fail("Could not open the page", err))}
              />
            </Card>
            <Card
              id="updates"
              title="Updates"
              desc={`Kavro Client ${boot.version}. Updates are signed; Kavro refuses any download whose signature does not match.`}
              side={
                <Button
                  size="sm"
                  icon={checking ? <Spinner /> : <RefreshCw size={14} />}
                  label="Check now"
                  disabled={checking || work.update_url !== saved.update_url || work.update_url === ""}
                  onClick={checkNow}
                />
              }
            >
              <div class="settings-fields">
                <Field
                  label="Update feed URL"
                  hint="The address of the latest.json file that the release build uploads next to each installer. Leave empty until you have somewhere to host it."
                >
                  <input
                    type="url"
                    class="mono"
                    placeholder="https://downloads.example.com/kavro/latest.json"
                    value={work.update_url}
                    onInput={(e) => set({ update_url: e.currentTarget.value.trim() })}
                  />
                </Field>
              </div>
              <SettingRow
                title="Check when the launcher starts"
                desc="Shows an update button in the title bar when a new version is out."
              >
                <Toggle
                  checked={work.auto_update_check}
                  label="Check when the launcher starts"
                  onChange={(v) => set({ auto_update_check: v })}
                />
              </SettingRow>
              {checkError ? <div class="callout error settings-callout">{checkError}</div> : null}
              {check?.available ? (
                <div class="callout info settings-callout">
                  <ArrowUpCircle size={16} />
                  <span class="grow">{`Kavro Client ${check.available} is available.${check.notes ? ` ${check.notes}` : ""}`}</span>
                  <Button
                    size="sm"
                    tone="primary"
                    label={installing ? "Installing…" : "Install and restart"}
                    disabled={installing}
                    onClick={() => void page.updateInstall()}
                  />
                </div>
              ) : check?.configured ? (
                <div class="callout info settings-callout">
                  <Check size={16} class="ok-mark" />
                  <span>You're on the latest version.</span>
                </div>
              ) : null}
            </Card>
            <Card
              id="about"
              title="About"
              desc={`Kavro Client ${boot.version} · ${boot.system.os} · ${(boot.system.total_memory_mb / 1024).toFixed(0)} GB RAM · ${boot.system.cpu_threads} threads`}
            >
              <div class="button-row">
                <Button
                  size="sm"
                  icon={<FileText size={14} />}
                  label="Terms & privacy"
                  onClick={() => page.setPage("legal")}
                />
                <Button
                  size="sm"
                  icon={<FolderOpen size={14} />}
                  label="Open data folder"
                  onClick={() => void openPath(boot.data_dir)}
                />
              </div>
              <p class="credits">
                The performance mods are downloaded from their official Modrinth pages and remain the work of their
                authors: Sodium and Lithium by CaffeineMC, FerriteCore by malte0811, ImmediatelyFast by RaphiMC, Entity
                Culling by tr7zw, More Culling by FX - PR0CESS, Cloth Config by shedaniel, Sodium Extra and Reese's
                Sodium Options by FlashyReese, Iris by the Iris Shaders team and Fabric API by FabricMC. Minecraft is a
                trademark of Mojang AB; Kavro Client is not affiliated with Mojang or Microsoft.
              </p>
            </Card>
            {unsaved ? (
              <div class="settings-unsaved" role="status" ref={bar}>
                {heldCrash ? crashNotice : null}
                <span class="grow">
                  <b>Unsaved changes.</b> Press Enter or Ctrl+S to save them.
                </span>
                <Button size="sm" tone="primary" label="Save" disabled={!canSave} onClick={() => void save()} />
              </div>
            ) : null}
          </div>
        </div>
      </div>
      <LeaveQuestion
        holder={holder}
        what="Settings"
        problem={idProblem}
        canSave={canSave}
        onDrop={discard}
        onSave={save}
      />
    </div>
  );
}
