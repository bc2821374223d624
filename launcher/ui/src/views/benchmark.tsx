// The Benchmark tab: auto-tune over every renderer and preset, single benchmark runs of the game, and their charts.

import { Activity, Check, Clock, Gauge, Play, Sparkles, Trash2, Trophy, X, Zap } from "lucide-preact";
import { useId, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { ComponentChildren } from "preact";
import type { Instance, TaskEvent } from "../bridge/types";
import { Badge, Button, cx, EmptyState, ProgressBar, Segmented, Spinner } from "../components/ui";
import { formatDateTime, isLegacyMinecraft } from "../lib/format";
import {
  barShare,
  benchEstimate,
  BENCH_PHASES,
  CHART_MARGIN,
  chartX,
  chartY,
  combinationName,
  deltaOf,
  GREEN,
  hoverIndex,
  niceTop,
  phaseIndex,
  rankedRuns,
  VIOLET,
} from "../lib/perf";
import { commands, perfCommands } from "../state/commands";
import { usePage } from "../state/context";
import { busyTitle } from "../state/model";
import { useCommand } from "../state/use-command";
import { useSessionText } from "../state/use-session-text";

export interface BenchResult {
  id: string;
  created: number;
  seconds: number;
  duration: number;
  frames: number;
  avg_fps: number;
  low1_fps: number;
  low01_fps: number;
  p99_ms: number;
  max_ms: number;
  stutters: number;
  series: Array<[number, number]>;
  environment?: { resolution?: string; render_distance?: number | null; gpu?: string | null; mods?: number } | null;
  tags?: { label?: string | null; preset?: string | null } | null;
}

interface AutotuneRun {
  id: string;
  renderer: string;
  preset: string;
  avg_fps: number;
  low1_fps: number;
}

interface AutotuneResult {
  renderer: string;
  preset: string;
  best: string;
  runs: AutotuneRun[];
}

export const NO_COMPANION_IN_BUILD =
  "In-game benchmarks need the Kavro companion mod, which is not available in this build.";

const benchmarkCapable = (i: Instance) =>
  i.loader === "fabric" && i.companion === true && !isLegacyMinecraft(i.minecraft);
export const autotuneCapable = (i: Instance) => benchmarkCapable(i) && (i.perf_profiles ?? []).length > 0;

// Whether this build has the companion jar for the instance's game version: without it no run writes a result.
function useCompanionInBuild(instance: Instance): boolean {
  return (usePage().boot.value?.companions ?? []).includes(instance.minecraft);
}

// The instance's benchmark phase: the "bench" event's, else "start" while its benchmark task runs.
function useCurrentPhase(instance: Instance): string | null {
  const page = usePage();
  const phase = page.bench.value.get(instance.id);
  if (phase) return phase;
  return page.taskFor(instance.id)?.kind === "benchmark" ? "start" : null;
}

function AutotuneHead({ children }: { children: ComponentChildren }) {
  return (
    <div class="autotune-head">
      <span class="autotune-tile">
        <Sparkles size={18} />
      </span>
      <div>
        <h2 class="h3">Auto-tune</h2>
        {children}
      </div>
    </div>
  );
}

export function AutotunePanel({ instance }: { instance: Instance }) {
  const page = usePage();
  const [result, setResult] = useState<AutotuneResult | null>(null);
  const task = page.taskFor(instance.id);
  const phase = page.bench.value.get(instance.id);
  const running = page.games.value.get(instance.id)?.status === "running";
  const inBuild = useCompanionInBuild(instance);
  if (!inBuild && autotuneCapable({ ...instance, companion: true })) {
    return (
      <section class="card autotune">
        <AutotuneHead>
          <div class="callout warn">{NO_COMPANION_IN_BUILD}</div>
        </AutotuneHead>
      </section>
    );
  }
  if (!autotuneCapable(instance) || !inBuild) return null;
  const tuning = task?.kind === "autotune";

  const start = async () => {
    setResult(null);
    try {
      const id = await invokeAutotune(instance.id);
      page.onTaskDone(id, (ev: TaskEvent) => {
        if (ev.error || !ev.result) return;
        const res = ev.result as AutotuneResult;
        setResult(res);
        page.toast({
          tone: "success",
          title: `Auto-tune picked ${combinationName(res.renderer, res.preset)}`,
          detail: "Applied. Your previous settings were backed up first.",
        });
      });
    } catch (err) {
      page.fail("Auto-tune could not start", err);
    }
  };

  const runs = result ? rankedRuns(result.runs) : [];
  return (
    <section class="card autotune">
      <div class="card-head">
        <AutotuneHead>
          <p class="card-desc">
            Benchmarks every renderer and preset combination on this PC, then keeps the one with the smoothest frames
            (highest 1% low). Takes about 5 minutes; the game opens and closes for each run.
          </p>
        </AutotuneHead>
        {tuning ? (
          <Button
            icon={<X size={15} />}
            label="Cancel"
            onClick={() => void commands.taskCancel(task.id).catch(() => undefined)}
          />
        ) : (
          <Button
            tone="primary"
            icon={<Sparkles size={15} />}
            label="Find my best settings"
            disabled={task !== undefined || running}
            title={busyTitle(task !== undefined)}
            onClick={() => void start()}
          />
        )}
      </div>
      {tuning ? (
        <div class="autotune-progress">
          <ProgressBar progress={task.progress} />
          {phase ? <div class="faint small">Game phase: {phase}</div> : null}
        </div>
      ) : null}
      {result ? (
        <div class="autotune-runs">
          {runs.map((r) => {
            const won = r.id === result.best;
            return (
              <div key={r.id} class={cx("autotune-run", won && "won")}>
                <div class="autotune-run-name">
                  {won ? <Trophy size={14} /> : null}
                  <span>{combinationName(r.renderer, r.preset)}</span>
                  {won ? <Badge text="Applied" tone="accent" /> : null}
                </div>
                <RunBars avg={r.avg_fps} low={r.low1_fps} runs={result.runs} named />
              </div>
            );
          })}
        </div>
      ) : null}
    </section>
  );
}

const invokeAutotune = (id: string) => perfCommands.autotuneRun(id, 30);

// Two bars against the fastest average of the list; `named` says what each number is.
function RunBars(props: {
  avg: number;
  low: number;
  runs: ReadonlyArray<{ id: string; avg_fps: number; low1_fps: number }>;
  named?: boolean;
}) {
  const { avg, low, runs } = props;
  return (
    <div class="run-bars" title={`${Math.round(avg)} FPS average, ${Math.round(low)} FPS 1% low`}>
      <div class="run-bar">
        <span class="run-bar-fill avg" style={{ width: `${barShare(avg, runs)}%` }} />
        <span class="run-bar-text">
          {Math.round(avg)}
          {props.named ? " avg" : ""}
        </span>
      </div>
      <div class="run-bar">
        <span class="run-bar-fill low" style={{ width: `${barShare(low, runs)}%` }} />
        <span class="run-bar-text">
          {Math.round(low)}
          {props.named ? " 1% low" : ""}
        </span>
      </div>
    </div>
  );
}

export function DeltaText({ now, before, invert = false }: { now: number; before?: number | null; invert?: boolean }) {
  const d = deltaOf(now, before, invert);
  if (!d) return null;
  return <span class={cx("delta", d.tone)}>{d.text}</span>;
}

export function RunChart(props: {
  values: readonly number[];
  seconds: number;
  unit: string;
  color: string;
  kind: "area" | "bars";
  height?: number;
  title: string;
}) {
  const height = props.height ?? 190;
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(600);
  const [hover, setHover] = useState<number | null>(null);
  const gradient = useId();
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setWidth(Math.max(240, el.clientWidth));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const { values } = props;
  const n = values.length;
  const plotW = width - CHART_MARGIN.left - CHART_MARGIN.right;
  const plotH = height - CHART_MARGIN.top - CHART_MARGIN.bottom;
  const top = niceTop(values);
  const base = CHART_MARGIN.top + plotH;
  const points = values.map((v, i) => [chartX(i, n, plotW), chartY(v, top, plotH)] as const);
  const line = points.map(([x, y], i) => `${i === 0 ? "M" : "L"}${x.toFixed(1)},${y.toFixed(1)}`).join(" ");
  const area = n > 0 ? `${line} L${points[n - 1]![0].toFixed(1)},${base} L${points[0]![0].toFixed(1)},${base} Z` : "";
  const barW = Math.max(1, plotW / Math.max(1, n) - 2);
  const onMove = (e: MouseEvent) => {
    const rect = (e.currentTarget as SVGElement).getBoundingClientRect();
    setHover(hoverIndex(e.clientX - rect.left - CHART_MARGIN.left, n, plotW));
  };
  const hx = hover !== null ? chartX(hover, n, plotW) : 0;
  const hv = hover !== null ? values[hover]! : 0;
  const time = hover !== null ? (hover / Math.max(1, n - 1)) * props.seconds : 0;
  return (
    <figure class="run-chart" ref={box}>
      <figcaption>{props.title}</figcaption>
      <svg
        width={width}
        height={height}
        role="img"
        aria-label={props.title}
        onMouseMove={onMove}
        onMouseLeave={() => setHover(null)}
      >
        <defs>
          <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0%" stop-color={props.color} stop-opacity="0.35" />
            <stop offset="100%" stop-color={props.color} stop-opacity="0" />
          </linearGradient>
        </defs>
        {[0, 0.25, 0.5, 0.75, 1].map((k) => {
          const y = chartY(top * k, top, plotH);
          return (
            <g key={`g${k}`} class="chart-grid">
              <line x1={CHART_MARGIN.left} x2={CHART_MARGIN.left + plotW} y1={y} y2={y} />
              <text x={36} y={y + 4} text-anchor="end">
                {Math.round(top * k)}
              </text>
            </g>
          );
        })}
        {[0, 0.25, 0.5, 0.75, 1].map((k) => (
          <text
            key={`t${k}`}
            class="chart-axis"
            x={CHART_MARGIN.left + plotW * k}
            y={height - 6}
            text-anchor={k === 0 ? "start" : k === 1 ? "end" : "middle"}
          >
            {`${Math.round(props.seconds * k)}s`}
          </text>
        ))}
        {props.kind === "area" ? (
          <>
            <path d={area} fill={`url(#${gradient})`} />
            <path d={line} fill="none" stroke={props.color} stroke-width="2" stroke-linejoin="round" />
          </>
        ) : (
          points.map(([x, y], i) => (
            <rect
              key={i}
              x={x - barW / 2}
              y={Math.min(y, base - 1)}
              width={barW}
              height={Math.max(1, base - y)}
              rx={Math.min(2, barW / 2)}
              fill={props.color}
              opacity={hover !== null && hover !== i ? 0.55 : 1}
            />
          ))
        )}
        {hover !== null ? (
          <g class="chart-hover">
            <line class="chart-crosshair" x1={hx} x2={hx} y1={CHART_MARGIN.top} y2={base} />
            {props.kind === "area" ? (
              <circle cx={hx} cy={chartY(hv, top, plotH)} r={4} fill={props.color} class="chart-dot" />
            ) : null}
          </g>
        ) : null}
      </svg>
      {hover !== null ? (
        <div class="chart-tip" style={{ left: `${Math.min(width - 130, Math.max(0, hx - 60))}px` }}>
          <b>
            {props.unit === "ms" ? hv.toFixed(1) : Math.round(hv)} {props.unit}
          </b>
          <span>at {time.toFixed(1)}s</span>
        </div>
      ) : null}
    </figure>
  );
}

const LAPS = [
  { value: "30", label: "30 s" },
  { value: "60", label: "60 s" },
  { value: "120", label: "2 min" },
] as const;

export function BenchmarkPanel({
  instance,
  onResults,
}: {
  instance: Instance;
  onResults?: (results: BenchResult[]) => void;
}) {
  const page = usePage();
  const [results, setResults] = useState<BenchResult[] | null>(null);
  const [picked, setPicked] = useState<string | null>(null);
  const [lap, setLap] = useState<"30" | "60" | "120">("60");
  const [label, setLabel] = useSessionText(`bench-label:${instance.id}`);
  const revision = page.revision.value;
  const phase = useCurrentPhase(instance);
  const task = page.taskFor(instance.id);
  const running = page.games.value.get(instance.id)?.status === "running";
  const inBuild = useCompanionInBuild(instance);
  const capable = inBuild && benchmarkCapable(instance);

  useCommand(
    () => perfCommands.benchmarkResults<BenchResult>(instance.id),
    [instance.id, revision],
    (list) => {
      setResults(list);
      onResults?.(list);
    },
    () => setResults([]),
  );

  const run = async () => {
    try {
      const id = await perfCommands.benchmarkRun(instance.id, Number(lap), label.trim() === "" ? null : label.trim());
      page.onTaskDone(id, (ev: TaskEvent) => {
        if (ev.error) return;
        const demo = (ev.result as { demo?: boolean } | null)?.demo === true;
        page.toast({
          tone: "info",
          title: "Benchmark started",
          endsWith: { exit: instance.id },
          detail: demo
            ? "No account signed in, so the run uses demo mode."
            : "Leave the game alone until it closes itself.",
        });
      });
    } catch (err) {
      page.fail("Benchmark could not start", err);
    }
  };

  const remove = async (id: string) => {
    try {
      await perfCommands.benchmarkDelete(instance.id, id);
      setResults((list) => (list ? list.filter((r) => r.id !== id) : list));
    } catch (err) {
      page.fail("Could not delete", err);
    }
  };

  // Why "Run benchmark" cannot be pressed now, shown beside it; none while a run is under way (its steps show).
  const why = !capable
    ? !inBuild
      ? NO_COMPANION_IN_BUILD
      : isLegacyMinecraft(instance.minecraft)
        ? "Benchmarks run on Minecraft 1.14 and newer."
        : "Benchmarks need a Fabric instance with the Kavro companion mod."
    : phase !== null
      ? null
      : running
        ? "Close Minecraft first."
        : task !== undefined
          ? busyTitle(true)
          : null;
  const step = phase !== null ? phaseIndex(phase) : -1;
  const list = results ?? [];
  const shownAt = Math.max(0, picked !== null ? list.findIndex((r) => r.id === picked) : 0);
  const shown = list[shownAt];
  const before = list[shownAt + 1];
  return (
    <div class="bench-panel">
      <section class="card bench-run">
        <div class="bench-run-copy">
          <h2 class="h3">Run a benchmark</h2>
          <p class="card-desc">
            Kavro opens a fixed-seed test world, flies the same camera path every time and records every frame. Results
            include average FPS, 1% and 0.1% lows. The game closes itself when the run ends.
          </p>
        </div>
        <div class="bench-run-controls">
          <span class="field-label">Measured lap</span>
          <Segmented value={lap} options={LAPS} onChange={setLap} />
          <input
            class="input"
            maxLength={48}
            placeholder="Label (optional), e.g. after driver update"
            aria-label="Label (optional), e.g. after driver update"
            value={label}
            onInput={(e) => setLabel(e.currentTarget.value)}
          />
          <Button
            tone="primary"
            size="lg"
            disabled={!capable || phase !== null || running || task !== undefined}
            title={why ?? undefined}
            icon={phase !== null ? <Spinner /> : <Play size={16} fill="currentColor" />}
            label={phase !== null ? BENCH_PHASES[step]!.label : "Run benchmark"}
            onClick={() => void run()}
          />
          {why ? <div class="callout warn bench-why">{why}</div> : null}
          <span class="faint small">About {benchEstimate(Number(lap))} s including world load.</span>
        </div>
      </section>
      {phase !== null ? (
        <ol class="bench-steps">
          {BENCH_PHASES.map((p, i) => (
            <li key={p.id} class={cx("bench-step", i < step && "done", i === step && "now")}>
              {i < step ? <Check size={13} /> : <span class="bench-step-no">{i + 1}</span>}
              {p.label}
            </li>
          ))}
        </ol>
      ) : null}
      {results === null ? (
        <Spinner />
      ) : shown === undefined ? (
        <EmptyState
          icon={<Gauge size={28} />}
          heading="No benchmark results yet"
          body="Run one now, change a preset or setting, then run again to see the difference."
        />
      ) : (
        <>
          <ResultCard result={shown} before={before} />
          <section class="card bench-all">
            <div class="card-head">
              <div>
                <h2 class="h3">All runs</h2>
                <p class="card-desc">
                  Same world and camera path every time, so runs on this instance are directly comparable.
                </p>
              </div>
              <div class="bench-legend">
                <span class="swatch avg" /> Average FPS <span class="swatch low" /> 1% low
              </div>
            </div>
            <div class="bench-rows">
              {list.map((r) => {
                const name = r.tags?.label || "Benchmark";
                const preset = r.tags?.preset && r.tags.preset !== r.tags?.label ? ` · ${r.tags.preset}` : "";
                return (
                  // The row picks the run on a click anywhere; its name is the button the keyboard reaches, so
                  // the delete button is not nested in another control.
                  <div key={r.id} class={cx("bench-row", r === shown && "on")} onClick={() => setPicked(r.id)}>
                    <button
                      type="button"
                      class="bench-row-name"
                      aria-pressed={r === shown}
                      onClick={(e) => {
                        e.stopPropagation();
                        setPicked(r.id);
                      }}
                    >
                      <b>{name}</b>
                      <span class="faint small">
                        {formatDateTime(r.created)}
                        {preset}
                      </span>
                    </button>
                    <RunBars avg={r.avg_fps} low={r.low1_fps} runs={list} />
                    {r.environment?.mods !== undefined ? <Badge text={`${r.environment.mods} mods`} /> : null}
                    <button
                      type="button"
                      class="icon-btn danger"
                      aria-label="Delete result"
                      title="Delete result"
                      onClick={(e) => {
                        e.stopPropagation();
                        void remove(r.id);
                      }}
                    >
                      <Trash2 size={15} />
                    </button>
                  </div>
                );
              })}
            </div>
          </section>
        </>
      )}
    </div>
  );
}

function ResultCard({ result, before }: { result: BenchResult; before?: BenchResult }) {
  const env = result.environment ?? {};
  const span = result.duration > 0 ? result.duration : result.seconds;
  const sub =
    `${result.seconds}s lap · ${result.frames.toLocaleString()} frames · ${env.resolution ?? ""} · ` +
    `render distance ${env.render_distance ?? "?"}` +
    (env.gpu ? ` · ${env.gpu}` : "");
  const stat = (
    label: preact.ComponentChildren,
    value: string,
    unit: preact.ComponentChildren,
    delta?: preact.ComponentChildren,
  ) => (
    <div class="bench-stat">
      <div class="bench-stat-label">{label}</div>
      <div class="bench-stat-value">
        {value} <small>{unit}</small>
      </div>
      {delta}
    </div>
  );
  return (
    <section class="card bench-result">
      <div class="card-head">
        <div>
          <h2 class="h3">
            {result.tags?.label || "Benchmark"} <span class="muted">· {formatDateTime(result.created)}</span>
          </h2>
          <p class="card-desc">{sub}</p>
        </div>
        {before ? <span class="muted small">Compared with {formatDateTime(before.created)}</span> : null}
      </div>
      <div class="bench-stats">
        {stat(
          <>
            <Zap size={13} /> Average
          </>,
          String(Math.round(result.avg_fps)),
          "FPS",
          <DeltaText now={result.avg_fps} before={before?.avg_fps} />,
        )}
        {stat(
          <>
            <Activity size={13} /> 1% low
          </>,
          String(Math.round(result.low1_fps)),
          "FPS",
          <DeltaText now={result.low1_fps} before={before?.low1_fps} />,
        )}
        {stat(
          "0.1% low",
          String(Math.round(result.low01_fps)),
          "FPS",
          <DeltaText now={result.low01_fps} before={before?.low01_fps} />,
        )}
        {stat(
          <>
            <Clock size={13} /> 99th pct frame
          </>,
          result.p99_ms.toFixed(1),
          "ms",
          <DeltaText now={result.p99_ms} before={before?.p99_ms} invert />,
        )}
        {stat(
          "Stutters > 50 ms",
          String(result.stutters),
          <span class="faint">worst {Math.round(result.max_ms)} ms</span>,
        )}
      </div>
      <RunChart
        title="FPS over the lap"
        values={result.series.map((p) => p[0])}
        seconds={span}
        unit="FPS"
        color={VIOLET}
        kind="area"
      />
      <RunChart
        title="Worst frame time per quarter second"
        values={result.series.map((p) => p[1])}
        seconds={span}
        unit="ms"
        color={GREEN}
        kind="bars"
        height={130}
      />
    </section>
  );
}
