// The Performance view: renderer and preset in use, benchmark figures, frame-rate limits with their fixes, the
// presets, the verified mod stack and the settings backups of the selected instance.

import {
  Check,
  Eye,
  Gauge,
  Layers,
  RotateCcw,
  Scale,
  ShieldCheck,
  SlidersHorizontal,
  Sparkles,
  TriangleAlert,
  Zap,
} from "lucide-preact";
import { useEffect, useState } from "preact/hooks";
import type {
  FpsAdvice,
  Instance,
  PerfManifest,
  PerformanceData,
  Preset,
  PresetApplyResult,
  StackPreview,
} from "../bridge/types";
import { HeroStat, PageHero, PageTabs } from "../components/header";
import { Badge, Button, cx, Dialog, EmptyState, NoInstance, Toggle } from "../components/ui";
import { isLegacyMinecraft } from "../lib/format";
import { countOf, gigabytes, installedStack, type LockRow } from "../lib/instances";
import {
  bestRun,
  IMPACT_LABELS,
  presetResultValue,
  presetValueText,
  shaderSupportProfiles,
  TARGET_FILES,
} from "../lib/perf";
import { commands, openUrl, perfCommands } from "../state/commands";
import { usePage } from "../state/context";
import { busyTitle } from "../state/model";
import { useLockRows } from "../state/use-installed";
import { AutotunePanel, BenchmarkPanel, type BenchResult } from "./benchmark";
import { RendererSwitch } from "./packs";

type Tab = "benchmark" | "presets" | "stack";

// The stack mods installed at a version other than the pinned one (the install falls back to the newest fitting
// file when the pinned one is gone), by slug, with the installed version's name.
export function unpinnedStackRows(manifest: PerfManifest, rows: readonly LockRow[]): Map<string, string> {
  const out = new Map<string, string>();
  for (const m of manifest.mods) {
    const row = rows.find((r) => r.origin === "perf_stack" && r.slug === m.slug);
    if (!row) continue;
    const otherVersion = (m.version_id ?? "") !== "" && row.version_id !== m.version_id;
    const otherFile = (m.sha512 ?? "") !== "" && row.sha512 !== m.sha512;
    if (otherVersion || otherFile) out.set(m.slug, row.version_name ?? "");
  }
  return out;
}

// The pinned version of a stack mod: the manifest's number, else what the installed pinned copy says (its jar), else
// the pinned file's name.
export function stackVersionText(mod: PerfManifest["mods"][number], rows: readonly LockRow[]): string {
  if (mod.version_number) return mod.version_number;
  const row = rows.find((r) => r.origin === "perf_stack" && r.slug === mod.slug && r.sha512 === mod.sha512);
  return row?.mod_version || mod.file_name || "";
}

// "12 settings · 3 reduce visuals"; one setting that reduces visuals reads as one.
export function presetCountLine(preset: Pick<Preset, "settings">): string {
  const reducing = preset.settings.filter((s) => s.reduces_visuals).length;
  return `${countOf(preset.settings.length, "setting")} · ${reducing} ${reducing === 1 ? "reduces" : "reduce"} visuals`;
}

function titleOf(manifest: PerfManifest, slug: string): string {
  return manifest.mods.find((m) => m.slug === slug)?.title ?? slug;
}

export function presetIcon(id: string, size = 18) {
  if (id === "competitive") return <Zap size={size} />;
  if (id === "balanced") return <Scale size={size} />;
  return <Sparkles size={size} />;
}

export function PerformanceView() {
  const page = usePage();
  const instance = page.selected.value;
  const revision = page.revision.value;
  const [tab, setTab] = useState<Tab>("benchmark");
  const [presets, setPresets] = useState<Preset[]>([]);
  const [data, setData] = useState<PerformanceData | null>(null);
  const [manifest, setManifest] = useState<PerfManifest | null>(null);
  const [results, setResults] = useState<BenchResult[]>([]);
  const [chosen, setChosen] = useState("competitive");
  const [reset, setReset] = useState(false);
  const [applied, setApplied] = useState<PresetApplyResult | null>(null);
  const [backupsOpen, setBackupsOpen] = useState(false);
  const rows = useLockRows(instance?.id);

  useEffect(() => {
    perfCommands.presetsList().then(setPresets, () => undefined);
  }, []);

  const reloadData = async (id: string) => {
    try {
      const answer = await perfCommands.performanceView(id);
      setData(answer);
      if (answer.state?.preset) setChosen(answer.state.preset);
    } catch {
      // The last answer stays.
    }
  };

  useEffect(() => {
    if (!instance) return;
    void reloadData(instance.id);
    perfCommands.performanceManifest(instance.minecraft).then(
      (m) => setManifest(m ?? null),
      () => setManifest(null),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a reloaded record of the same instance and version must not reload the view
  }, [instance?.id, instance?.minecraft, revision]);

  if (!instance) {
    return (
      <div class="page" data-view="performance">
        <NoInstance icon={<Gauge size={28} />} onInstances={() => page.setPage("instances")} />
      </div>
    );
  }

  const held = page.isBusy(instance.id);
  const heldTitle = busyTitle(held);
  const appliedId = data?.state?.preset ?? null;
  const appliedPreset = presets.find((p) => p.id === appliedId);
  const warnings = (data?.limits ?? []).filter((l) => l.severity === "warn");
  const latest = results[0];
  const best = bestRun(results);

  const apply = async (preset: Preset) => {
    try {
      const answer = await perfCommands.presetApply(instance.id, preset.id, reset);
      setApplied(answer);
      await reloadData(instance.id);
      void page.refresh();
    } catch (err) {
      page.fail("Could not apply preset", err);
    }
  };

  const fix = async (limit: FpsAdvice) => {
    let error: unknown = null;
    try {
      await perfCommands.setOption(instance.id, limit.fix_key!, limit.fix_value!);
    } catch (err) {
      error = err;
    }
    await reloadData(instance.id);
    if (error) page.fail("Could not change setting", error);
    else page.toast({ tone: "success", title: "Setting updated", detail: "A backup of options.txt was saved first." });
  };

  const restore = async (backup: string) => {
    let error: unknown = null;
    try {
      await perfCommands.presetRestore(instance.id, backup);
    } catch (err) {
      error = err;
    }
    setBackupsOpen(false);
    await reloadData(instance.id);
    if (error) page.fail("Restore failed", error);
    else page.toast({ tone: "success", title: "Settings restored" });
  };

  const setShaders = async (on: boolean) => {
    try {
      await commands.instanceUpdate({ ...instance, perf_profiles: shaderSupportProfiles(instance.perf_profiles, on) });
      await commands.instanceInstall(instance.id);
      void page.refresh();
    } catch {
      // A refused change shows nothing; a failed install task has the shared toast.
    }
  };

  const rendererName = rows ? installedStack(rows).renderer : "-";
  const boot = page.boot.value;
  return (
    <div class="page full-bleed performance" data-view="performance">
      <PageHero
        seed={23}
        eyebrow="Tuning"
        title="Performance"
        body={`${instance.name} · pick a renderer, apply a preset and benchmark the result. Presets only change game and renderer settings, and your own later changes are kept unless you reset them.`}
        actions={
          <>
            <select
              class="input"
              aria-label="Instance"
              value={instance.id}
              onChange={(e) => page.select(e.currentTarget.value)}
            >
              {(boot?.instances ?? []).map((i) => (
                <option key={i.id} value={i.id}>
                  {i.name}
                </option>
              ))}
            </select>
            <Button
              icon={<RotateCcw size={15} />}
              label={`Backups (${data?.backups.length ?? 0})`}
              onClick={() => setBackupsOpen(true)}
            />
          </>
        }
        stats={
          <>
            <HeroStat
              label="Renderer"
              value={rendererName}
              sub={appliedPreset ? `${appliedPreset.name} preset` : "No preset"}
              tone="accent"
            />
            <HeroStat
              label="Best average"
              value={best ? `${Math.round(best.avg_fps)} FPS` : "-"}
              sub={best ? best.tags?.label || "Benchmark" : "Run a benchmark"}
            />
            <HeroStat
              label="Latest 1% low"
              value={latest ? `${Math.round(latest.low1_fps)} FPS` : "-"}
              sub={latest ? `${latest.p99_ms.toFixed(1)} ms 99th percentile` : "No runs yet"}
            />
            <HeroStat
              label="Frame limits"
              value={warnings.length > 0 ? `${warnings.length} found` : "Uncapped"}
              sub={data?.refresh_rate ? `${data.refresh_rate} Hz monitor` : "Monitor unknown"}
              tone={warnings.length > 0 ? "warn" : "good"}
            />
          </>
        }
      />
      <div class="page-body">
        <PageTabs
          value={tab}
          onChange={setTab}
          items={[
            {
              value: "benchmark",
              label: "Benchmark",
              icon: <Gauge size={15} />,
              ...(results.length > 0 ? { count: results.length } : {}),
            },
            { value: "presets", label: "Presets", icon: <SlidersHorizontal size={15} /> },
            { value: "stack", label: "Mod stack", icon: <Layers size={15} /> },
          ]}
        />
        {warnings.length > 0 && tab !== "stack" && data ? (
          <section class="card limits">
            <div class="card-head">
              <h2 class="h3">Frame limits detected</h2>
              {data.refresh_rate ? <span class="muted small">Monitor {data.refresh_rate} Hz</span> : null}
            </div>
            {data.limits.map((l, i) => (
              <div key={`${l.setting}-${i}`} class={cx("callout", l.severity === "warn" ? "warn" : "info")}>
                <TriangleAlert size={16} />
                <span class="callout-text">
                  <b>
                    {l.setting} ({l.value}):
                  </b>{" "}
                  {l.message}
                </span>
                {l.fix_key && l.fix_value ? (
                  <Button size="sm" label="Fix" disabled={held} title={heldTitle} onClick={() => void fix(l)} />
                ) : null}
              </div>
            ))}
            <p class="faint small">
              Driver-level limits (NVIDIA Max Frame Rate, forced VSync, G-SYNC caps) are outside Minecraft and cannot be
              read here.
            </p>
          </section>
        ) : null}
        {tab === "benchmark" ? (
          <>
            <AutotunePanel instance={instance} />
            <RendererSwitch instance={instance} />
            <BenchmarkPanel instance={instance} onResults={setResults} />
          </>
        ) : null}
        {tab === "presets" ? (
          isLegacyMinecraft(instance.minecraft) ? (
            <EmptyState
              icon={<SlidersHorizontal size={28} />}
              heading="Presets are for 1.14 and newer"
              body={`Minecraft ${instance.minecraft} keeps its own video settings. Kavro's 1.8.9 stack still adds Phosphor and the other verified performance mods.`}
            />
          ) : (
            <PresetsTab
              instance={instance}
              presets={presets}
              appliedId={appliedId}
              chosen={chosen}
              onChoose={setChosen}
              reset={reset}
              onReset={setReset}
              onApply={(p) => void apply(p)}
              held={held}
              irisVersion={manifest?.mods.find((m) => m.slug === "iris")?.version_number ?? ""}
              onShaders={(on) => void setShaders(on)}
            />
          )
        ) : null}
        {tab === "stack" ? (
          manifest ? (
            <StackCard
              instance={instance}
              manifest={manifest}
              rows={rows ?? []}
              memoryMb={instance.memory_mb ?? boot?.memory?.recommended_mb ?? 4096}
            />
          ) : (
            <EmptyState
              icon={<Layers size={28} />}
              heading="No verified stack for this version"
              body="Kavro pins exact performance mod versions per Minecraft release. This instance's version is not covered yet."
            />
          )
        ) : null}
      </div>
      {applied ? (
        <Dialog
          title={`${presets.find((p) => p.id === applied.preset)?.name ?? applied.preset} applied`}
          onClose={() => setApplied(null)}
          footer={<Button tone="primary" label="Done" onClick={() => setApplied(null)} />}
        >
          <p class="muted">
            Backup saved as <code>{applied.backup}</code>. Changes take effect the next time the game starts.
          </p>
          {applied.changed.length === 0 ? <p>Nothing needed changing.</p> : null}
          <ul class="change-lines">
            {applied.changed.map((c) => (
              <li key={`set-${c.key}`}>
                <span class="change-tag set">set</span> {c.label}{" "}
                <span class="muted">
                  {presetResultValue(c.from)} → {presetResultValue(c.to)}
                </span>
              </li>
            ))}
          </ul>
          {applied.kept_overrides.length > 0 ? (
            <>
              <h3>Kept your changes</h3>
              <ul class="change-lines">
                {applied.kept_overrides.map((c) => (
                  <li key={`kept-${c.key}`}>
                    <span class="change-tag kept">kept</span> {c.label}{" "}
                    <span class="muted">
                      yours: {presetResultValue(c.from)} · preset: {presetResultValue(c.to)}
                    </span>
                  </li>
                ))}
              </ul>
            </>
          ) : null}
        </Dialog>
      ) : null}
      {backupsOpen && data ? (
        <Dialog title="Settings backups" onClose={() => setBackupsOpen(false)}>
          <p class="muted">
            A backup of options.txt and the Sodium configs is saved before every preset or setting change.
          </p>
          {data.backups.length === 0 ? <p>No backups yet.</p> : null}
          <div class="backup-rows">
            {data.backups.map((b) => (
              <div key={b} class="backup-row">
                <code>{b}</code>
                <Button size="sm" label="Restore" disabled={held} title={heldTitle} onClick={() => void restore(b)} />
              </div>
            ))}
          </div>
        </Dialog>
      ) : null}
    </div>
  );
}

function PresetsTab(props: {
  instance: Instance;
  presets: Preset[];
  appliedId: string | null;
  chosen: string;
  onChoose: (id: string) => void;
  reset: boolean;
  onReset: (on: boolean) => void;
  onApply: (preset: Preset) => void;
  held: boolean;
  irisVersion: string;
  onShaders: (on: boolean) => void;
}) {
  const { instance } = props;
  const profiles = instance.perf_profiles ?? [];
  const chosen = props.presets.find((p) => p.id === props.chosen);
  return (
    <>
      <RendererSwitch instance={instance} />
      <div class="preset-cards">
        {props.presets.map((p) => (
          <button
            type="button"
            key={p.id}
            class={cx("preset-card", p.id === props.chosen && "on")}
            aria-pressed={p.id === props.chosen}
            onClick={() => props.onChoose(p.id)}
          >
            <span class="preset-card-head">
              <span class="preset-icon">{presetIcon(p.id)}</span>
              {p.id === props.appliedId ? <Badge tone="accent" icon={<Check size={12} />} text=" Applied" /> : null}
            </span>
            <span class="preset-name">{p.name}</span>
            <span class="preset-summary">{p.summary}</span>
            <span class="faint small">{presetCountLine(p)}</span>
          </button>
        ))}
      </div>
      {chosen ? (
        <section class="card preset-detail">
          <div class="card-head">
            <div>
              <h2 class="h3">What {chosen.name} changes</h2>
              <p class="card-desc">
                Rows marked “reduces visuals” trade picture quality for FPS. Benchmark before and after to see what you
                gain.
              </p>
            </div>
            <div class="button-row">
              <span class="toggle-line">
                Reset my overrides <Toggle checked={props.reset} onChange={props.onReset} label="Reset my overrides" />
              </span>
              <Button
                tone="primary"
                icon={<Zap size={15} />}
                label={`Apply ${chosen.name}`}
                disabled={props.held}
                title={busyTitle(props.held)}
                onClick={() => props.onApply(chosen)}
              />
            </div>
          </div>
          <table class="value-table preset-table">
            <thead>
              <tr>
                <th>Setting</th>
                <th>Value</th>
                <th>Effect</th>
                <th>Why</th>
              </tr>
            </thead>
            <tbody>
              {chosen.settings
                .filter((s) => s.key !== "graphicsPreset")
                .map((s) => (
                  <tr key={`${s.target}-${s.key}`}>
                    <td>
                      {s.label}
                      <div class="faint small">{TARGET_FILES[s.target] ?? s.target}</div>
                    </td>
                    <td>{presetValueText(s.value)}</td>
                    <td>
                      {s.reduces_visuals ? (
                        <Badge tone="warn" text="reduces visuals" />
                      ) : (
                        <Badge text={IMPACT_LABELS[s.impact] ?? s.impact} />
                      )}
                    </td>
                    <td class="muted">{s.why}</td>
                  </tr>
                ))}
            </tbody>
          </table>
          {chosen.optional_profiles.includes("quality-shaders") &&
          instance.loader === "fabric" &&
          !profiles.includes("vulkan") ? (
            <div class="callout info shader-offer">
              <Eye size={16} />
              <span class="callout-text">
                Optional: Iris shader support (verified Iris {props.irisVersion} for this Sodium build). Shaders cost a
                lot of FPS; keep them off for PvP.
              </span>
              <Toggle
                checked={profiles.includes("quality-shaders")}
                onChange={props.onShaders}
                label="Iris shader support"
                disabled={props.held}
                title={busyTitle(props.held)}
              />
            </div>
          ) : null}
        </section>
      ) : null}
    </>
  );
}

function StackCard({
  instance,
  manifest,
  rows,
  memoryMb,
}: {
  instance: Instance;
  manifest: PerfManifest;
  rows: readonly LockRow[];
  memoryMb: number;
}) {
  const unpinned = unpinnedStackRows(manifest, rows);
  const [preview, setPreview] = useState<StackPreview | null>(null);
  useEffect(() => {
    perfCommands.stackPreview(instance.id).then(setPreview, () => setPreview(null));
  }, [instance.id, manifest]);
  return (
    <section class="card stack-card">
      <div class="card-head">
        <div>
          <h2 class="h3">
            <ShieldCheck size={16} /> Verified performance stack
          </h2>
          <p class="card-desc">
            Minecraft {manifest.minecraft} · Fabric Loader {manifest.loader_version} · pinned to exact Modrinth versions
            and SHA-512 hashes ({manifest.generated_at.slice(0, 10)}).
          </p>
        </div>
      </div>
      {preview && preview.skipped.length > 0 ? (
        <div class="stack-skipped">
          {preview.skipped.map((s) => (
            <div key={s.title} class="callout warn">
              <TriangleAlert size={16} />
              <span class="callout-text">
                <b>{s.title}</b> is skipped: {s.reason}
              </span>
            </div>
          ))}
        </div>
      ) : null}
      {unpinned.size > 0 ? (
        <div class="callout warn">
          <TriangleAlert size={16} />
          <span class="callout-text">
            The pinned version of {[...unpinned.keys()].map((slug) => titleOf(manifest, slug)).join(", ")} was not
            available, so a newer one from Modrinth is installed. It is checked against Modrinth's hashes, not this
            stack's, and is not verified.
          </span>
        </div>
      ) : null}
      <table class="value-table stack-table">
        <thead>
          <tr>
            <th>Mod</th>
            <th>Version</th>
            <th>License</th>
            <th>Purpose</th>
          </tr>
        </thead>
        <tbody>
          {manifest.mods.map((m) => (
            <tr key={m.slug}>
              <td>
                <a
                  href={m.project_url}
                  onClick={(e) => {
                    e.preventDefault();
                    void openUrl(m.project_url);
                  }}
                >
                  {m.title}
                </a>
                {m.profile !== "base" ? <div class="faint small">optional</div> : null}
              </td>
              <td>
                {stackVersionText(m, rows)}
                {unpinned.has(m.slug) ? (
                  <div class="small">
                    <Badge tone="warn" text={`installed ${unpinned.get(m.slug)} · not verified`} />
                  </div>
                ) : null}
              </td>
              <td>
                {m.license}
                {m.license_note ? <div class="faint small">{m.license_note}</div> : null}
              </td>
              <td class="muted">{m.reason}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p class="faint small">
        Mods are downloaded from the Modrinth CDN on your PC at install time; Kavro Client does not redistribute them.
        Memory: {gigabytes(memoryMb)} GB,{" "}
        {instance.gc === "g1" ? "G1 with Mojang's launcher flags" : "Generational ZGC"}.
      </p>
    </section>
  );
}
