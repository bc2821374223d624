// The Logs view with a game log of 20,000 and of 100,000 lines (real log files of the fixtures, repeated): the time
// from a key press in the filter box to the frame that shows the filtered lines, and from a scroll step to its
// frame.
// Prints the figures; asserts nothing about them.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { it } from "vitest";
import { openSession } from "../../tests/ui/browser/harness";

const FIXTURES = join(__dirname, "../../tests/fixtures/game");
function realLog(count: number): string[] {
  const source = readdirSync(FIXTURES)
    .filter((n) => n.endsWith(".log") || n.startsWith("crash"))
    .flatMap((n) => readFileSync(join(FIXTURES, n), "utf8").split("\n"));
  return Array.from({ length: count }, (_, i) => source[i % source.length] as string);
}

const stats = (ms: number[]) => {
  const sorted = [...ms].sort((a, b) => a - b);
  const at = (q: number) => (sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] as number).toFixed(1);
  return `median ${at(0.5)} ms, p90 ${at(0.9)} ms, max ${(sorted[sorted.length - 1] as number).toFixed(1)} ms (${ms.length} samples)`;
};

it.each([20_000, 100_000])("filters and scrolls a %i-line log", async (count) => {
  const lines = realLog(count);
  const s = await openSession({
    setup: (srv) => srv.handlers.set("game_log", () => lines),
  });
  try {
    const { page } = s;
    await page.getByRole("button", { name: "Logs", exact: true }).click();
    await page.locator(".log-line").first().waitFor();
    // Each key press: from keydown to the first timer after the next frame, when the frame has been drawn.
    await page.evaluate(() => {
      const w = window as unknown as { keyTimes: number[] };
      w.keyTimes = [];
      let start = 0;
      const box = document.querySelector<HTMLInputElement>('input[aria-label="Filter lines"]')!;
      box.addEventListener("keydown", () => (start = performance.now()), true);
      box.addEventListener("input", () =>
        requestAnimationFrame(() => setTimeout(() => w.keyTimes.push(performance.now() - start))),
      );
    });
    const filter = page.getByLabel("Filter lines");
    for (let round = 0; round < 3; round++) {
      await filter.pressSequentially("render thread", { delay: 120 });
      for (let i = 0; i < "render thread".length; i++) await filter.press("Backspace", { delay: 120 });
    }
    await page.waitForTimeout(300);
    const keys = await page.evaluate(() => (window as unknown as { keyTimes: number[] }).keyTimes);

    // Scrolling, each step timed to its drawn frame: wheel-sized steps of 120 px up from the end, then jumps
    // through the whole log in 60 steps (dragging the scroll bar).
    const scrollSteps = (mode: "wheel" | "jump") =>
      page.evaluate(async (mode) => {
        const el = document.querySelector<HTMLElement>(".logs-box")!;
        const steps = mode === "wheel" ? 120 : 61;
        const times: number[] = [];
        for (let i = 0; i < steps; i++) {
          const start = performance.now();
          el.scrollTop =
            mode === "wheel" ? el.scrollHeight - el.clientHeight - 120 * (i + 1) : (el.scrollHeight * i) / 60;
          await new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r)));
          times.push(performance.now() - start);
        }
        return times;
      }, mode);
    const wheel = await scrollSteps("wheel");
    const scroll = await scrollSteps("jump");
    // The same wait with nothing to do: the frame rhythm every figure above includes.
    const idle = await page.evaluate(async () => {
      const times: number[] = [];
      for (let i = 0; i < 60; i++) {
        const start = performance.now();
        await new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r)));
        times.push(performance.now() - start);
      }
      return times;
    });
    console.log(`logs, ${count} lines: filter key press to drawn frame: ${stats(keys)}`);
    console.log(`logs, ${count} lines: wheel step (120 px) to drawn frame: ${stats(wheel)}`);
    console.log(`logs, ${count} lines: scroll-bar jump (1/60 of the log) to drawn frame: ${stats(scroll)}`);
    console.log(`idle frame (nothing to do): ${stats(idle)}`);
  } finally {
    await s.close();
  }
});
