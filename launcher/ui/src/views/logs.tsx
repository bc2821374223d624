// The Logs page: the live output of the selected instance's game or one of its log files, filtered, followed
// and coloured, with the masked diagnostics report and the log folders one click away.

import { ArrowDownToLine, Copy, FolderOpen, ScrollText } from "lucide-preact";
import { Component } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { listen } from "../bridge/bridge";
import type { GameEvent, LogFile } from "../bridge/types";
import { PageHero } from "../components/header";
import { Button, NoInstance, SearchBox } from "../components/ui";
import { formatAgo, formatSize } from "../lib/format";
import {
  appendLive,
  BLOCK_LINES,
  blockLayout,
  lineFilter,
  lineKind,
  mergeSnapshot,
  nearEnd,
  splitLog,
} from "../lib/logs";
import { copyDiagnostics } from "../components/errors";
import { commands, openInstanceFolder } from "../state/commands";
import { usePage } from "../state/context";
import { useSessionText } from "../state/use-session-text";
import { normalizeError } from "../state/model";

// The line height of the log box (11.5px text at 1.55), the first estimate of a line's height.
const LINE_PX = 17.825;

interface BlockProps {
  lines: readonly string[];
  block: number;
}

// One block of lines; it draws again only when the list or its place changes.
class LogBlock extends Component<BlockProps> {
  override shouldComponentUpdate(next: BlockProps): boolean {
    return next.lines !== this.props.lines || next.block !== this.props.block;
  }
  override render({ lines, block }: BlockProps) {
    const start = block * BLOCK_LINES;
    const rows = [];
    for (let i = start; i < Math.min(lines.length, start + BLOCK_LINES); i++) {
      const line = lines[i] as string;
      const kind = lineKind(line);
      rows.push(
        <div key={i} class={kind === "plain" ? "log-line" : `log-line ${kind}`}>
          {line}
        </div>,
      );
    }
    return (
      <div class="log-block" data-block={block}>
        {rows}
      </div>
    );
  }
}

// A scrolling box that draws only the blocks near what is visible, so a log of any length scrolls and
// filters at the cost of a few hundred lines.
export function LogBox(props: {
  lines: readonly string[];
  following: boolean;
  onFollowing: (on: boolean) => void;
  emptyText: string;
}) {
  const { lines, following, onFollowing } = props;
  const box = useRef<HTMLDivElement>(null);
  const heights = useRef<Array<number | undefined>>([]);
  const shown = useRef<readonly string[]>(lines);
  const width = useRef(0);
  const [view, setView] = useState({ top: 0, height: 600 });
  const [, setMeasured] = useState(0);

  // Measured heights stay valid when lines were only added at the end (all but the last block).
  if (shown.current !== lines) {
    const old = shown.current;
    const appended =
      old.length > 0 &&
      lines.length >= old.length &&
      lines[0] === old[0] &&
      lines[old.length - 1] === old[old.length - 1];
    if (appended) heights.current.length = Math.min(heights.current.length, Math.floor(old.length / BLOCK_LINES));
    else heights.current = [];
    shown.current = lines;
  }

  let measuredPx = 0;
  let measuredLines = 0;
  heights.current.forEach((h, b) => {
    if (h === undefined) return;
    measuredPx += h;
    measuredLines += Math.min(BLOCK_LINES, lines.length - b * BLOCK_LINES);
  });
  const perLine = measuredLines > 0 ? measuredPx / measuredLines : LINE_PX;
  const layout = blockLayout(
    lines.length,
    heights.current,
    perLine,
    following ? null : view.top,
    view.height,
    view.height / 2,
  );

  // eslint-disable-next-line react-hooks/exhaustive-deps -- measures the drawn blocks after every render; it sets state only when a height changed
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    let changed = false;
    for (const child of Array.from(el.querySelectorAll<HTMLElement>(".log-block"))) {
      const b = Number(child.dataset.block);
      const h = child.offsetHeight;
      const before = heights.current[b] ?? Math.min(BLOCK_LINES, lines.length - b * BLOCK_LINES) * perLine;
      if (heights.current[b] === h) continue;
      // A block above the visible part that turns out taller or shorter moves the view by as much.
      if (child.offsetTop + before <= el.scrollTop) el.scrollTop += h - before;
      heights.current[b] = h;
      changed = true;
    }
    if (following) el.scrollTop = el.scrollHeight;
    if (changed) setMeasured((n) => n + 1);
  });

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth !== width.current) {
        // Another width wraps lines differently: measure again.
        width.current = el.clientWidth;
        heights.current = [];
      }
      setView({ top: el.scrollTop, height: el.clientHeight });
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const onScroll = () => {
    const el = box.current;
    if (!el) return;
    setView({ top: el.scrollTop, height: el.clientHeight });
    const end = nearEnd(el.scrollHeight, el.scrollTop, el.clientHeight);
    if (end !== following) onFollowing(end);
  };

  const blocks = [];
  for (let b = layout.first; b <= layout.last; b++) blocks.push(<LogBlock key={b} lines={lines} block={b} />);
  return (
    <div class="log-view logs-box" ref={box} onScroll={onScroll}>
      {lines.length === 0 ? (
        <div class="log-empty">{props.emptyText}</div>
      ) : (
        <>
          <div class="log-spacer" style={{ height: `${layout.before}px` }} />
          {blocks}
          <div class="log-spacer" style={{ height: `${layout.after}px` }} />
        </>
      )}
    </div>
  );
}

// A log source names a file by its path, or by its bytes when the path is not UTF-8 (two such paths can show alike).
const BYTES_SOURCE = "bytes:";
const sourceOf = (f: LogFile) => (f.path_bytes ? `${BYTES_SOURCE}${f.path_bytes}` : f.path);
const readSource = (source: string) =>
  source.startsWith(BYTES_SOURCE) ? commands.readLog("", source.slice(BYTES_SOURCE.length)) : commands.readLog(source);

export function LogsView() {
  const page = usePage();
  const boot = page.boot.value;
  const instance = page.selected.value;
  const id = instance?.id ?? null;
  const status = id ? page.games.value.get(id)?.status : undefined;
  const [source, setSource] = useState("live");
  const [lines, setLines] = useState<readonly string[]>([]);
  const [files, setFiles] = useState<LogFile[]>([]);
  // Kept for the session, as every search and filter box.
  const [filter, setFilter] = useSessionText("logs:filter");
  const [following, setFollowing] = useState(true);
  const arrived = useRef<string[] | null>(null);

  // The core sends the game's output to the page only while this page is shown.
  useEffect(() => {
    commands.logStream(true).catch(() => undefined);
    return () => void commands.logStream(false).catch(() => undefined);
  }, []);

  useEffect(() => {
    if (!id) return;
    let live = true;
    commands.logFiles(id).then(
      (f) => live && setFiles(f),
      () => undefined,
    );
    if (source === "live") {
      // Live lines that arrive before the snapshot answers are held back and merged, so none is lost or doubled.
      arrived.current = [];
      commands.gameLog(id).then(
        (l) => {
          if (!live) return;
          const held = arrived.current ?? [];
          arrived.current = null;
          setLines(mergeSnapshot(l, held));
        },
        () => {
          if (live) arrived.current = null;
        },
      );
    } else
      readSource(source).then(
        (text) => live && setLines(splitLog(text)),
        (err) => live && setLines([normalizeError(err).message]),
      );
    return () => {
      live = false;
      arrived.current = null;
    };
  }, [id, source, status]);

  useEffect(() => {
    if (!id || source !== "live") return;
    return listen("game", (payload) => {
      const ev = payload as GameEvent;
      if (ev.instance === id && ev.event.event === "log") {
        const more = ev.event.lines;
        if (arrived.current) arrived.current.push(...more);
        else setLines((prev) => appendLive(prev, more));
      }
    });
  }, [id, source]);

  const filterOf = useMemo(() => lineFilter(lines), [lines]);
  const shownLines = useMemo(() => filterOf(filter), [filterOf, filter]);

  if (!boot) return null;
  if (!instance) {
    return (
      <div class="page" data-view="logs">
        <NoInstance icon={<ScrollText size={28} />} onInstances={() => page.setPage("instances")} />
      </div>
    );
  }

  return (
    <div class="page full-bleed logs-page" data-view="logs">
      <PageHero
        seed={67}
        eyebrow="Diagnostics"
        title="Logs"
        body="Game output is sanitized: access tokens, your home folder and similar secrets are redacted."
        actions={
          <>
            <select aria-label="Instance" value={instance.id} onChange={(e) => page.select(e.currentTarget.value)}>
              {boot.instances.map((i) => (
                <option key={i.id} value={i.id}>
                  {i.name}
                </option>
              ))}
            </select>
            <select
              aria-label="Log source"
              class="wide"
              value={source}
              onChange={(e) => setSource(e.currentTarget.value)}
            >
              <option value="live">Live output (this session)</option>
              {files.map((f) => (
                <option
                  key={sourceOf(f)}
                  value={sourceOf(f)}
                >{`${f.name} · ${formatAgo(f.modified)} · ${formatSize(f.size)}`}</option>
              ))}
            </select>
          </>
        }
      />
      <div class="page-body logs-body">
        <div class="filter-row logs-controls">
          <SearchBox placeholder="Filter lines" value={filter} onInput={setFilter} />
          <Button
            size="sm"
            tone={following ? "primary" : "default"}
            icon={<ArrowDownToLine size={14} />}
            label={following ? "Following" : "Follow"}
            onClick={() => setFollowing(!following)}
          />
          <Button
            size="sm"
            icon={<Copy size={14} />}
            label="Copy diagnostics"
            onClick={() => void copyDiagnostics(page, instance.id)}
          />
          <Button
            size="sm"
            icon={<FolderOpen size={14} />}
            label="Logs folder"
            onClick={() => void openInstanceFolder(instance.id, "logs")}
          />
          <Button
            size="sm"
            icon={<FolderOpen size={14} />}
            label="Crash reports"
            onClick={() => void openInstanceFolder(instance.id, "crash_reports")}
          />
        </div>
        <LogBox
          lines={shownLines}
          following={following}
          onFollowing={setFollowing}
          emptyText={source === "live" ? "No output yet. Launch the game to see its log here." : "Empty file."}
        />
      </div>
    </div>
  );
}
