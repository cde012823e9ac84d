// The crash report page and the triage summary in a real browser: headless Chromium (the
// system's) driven by playwright-core. Each page loads from its file with no console error and
// no network request; the report's task table has one row per task with the view's names and
// statuses, its fault box names the faulting task, function and line; screenshots at 1280x800
// and 390x844 are not blank and no text overflows its box; from a core and from raw images.
// The wait-for graph: at the waits test kernel's stop (its ELF beside ELF, run in QEMU by
// rimu-view) the page's drawing names the deadlocked tasks in the finding colour and its
// document is rimu-view --waits --json's; an ordinary build's page lists its chains or says
// that no task waits on another.
//
// Usage: node page_check.mjs RIMU_VIEW RIMU_TRIAGE ELF SET WORK
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "..", "..", "tools", "report_browser", "package.json"));
const { chromium } = require("playwright-core");

const [view, triage, elf, set, work] = process.argv.slice(2);
const kinds = JSON.parse(execFileSync("python3", ["-c",
  "import sys, json; sys.path.insert(0, sys.argv[1]); import make_crash_dumps as m; " +
  "print(json.dumps(dict(kinds=m.KINDS, task=m.CRASHED_TASK)))",
  path.join(here, "..", "..", "tools", "crash_dumps")]).toString());
const waits = JSON.parse(execFileSync("python3", ["-c",
  "import json, scenarios as s; print(json.dumps(dict(build=s.WAITS['build'], " +
  "symbol=s.WAITS['symbol'], qemu=' '.join(s.QEMU_ARGS))))"],
  { cwd: path.join(here, "..", "..", "firmware") }).toString());
const stops = path.normalize(set) + ".stops";
const viewports = [{ width: 1280, height: 800 }, { width: 390, height: 844 }];
const failures = [];
const check = (ok, text) => { if (!ok) failures.push(text); };
fs.mkdirSync(work, { recursive: true });

function sourceArgs(stop, raw) {
  if (!raw) return ["--core", path.join(stop, "stop.core")];
  const folder = path.join(stop, "stop.raw");
  const images = fs.readdirSync(folder).filter((f) => f.endsWith(".bin")).sort();
  return images.flatMap((f) => ["--ram", `${f.slice(0, -4)}:${path.join(folder, f)}`])
    .concat(["--regs", path.join(folder, "regs.txt")]);
}

// Opens a page from its file, watching for console errors and requests to anything else.
async function open(context, file) {
  const page = await context.newPage();
  const problems = [];
  const url = pathToFileURL(file).href;
  page.on("console", (m) => { if (m.type() === "error") problems.push("console error: " + m.text()); });
  page.on("pageerror", (e) => problems.push("page error: " + e.message));
  page.on("request", (r) => { if (r.url() !== url) problems.push("request: " + r.url()); });
  await page.goto(url, { waitUntil: "load" });
  return { page, problems };
}

// Element sizes, not pixels: an element whose text is wider than its box (and does not
// scroll), or anything reaching past the window's right edge.
async function overflows(page) {
  return page.evaluate(() => {
    const out = [];
    const width = document.documentElement.clientWidth;
    if (document.documentElement.scrollWidth > width + 1) {
      out.push(`the page is ${document.documentElement.scrollWidth}px wide in a ${width}px window`);
    }
    for (const el of document.body.querySelectorAll("*")) {
      const style = getComputedStyle(el);
      if (style.display === "none" || el.clientWidth === 0) continue;
      const scrolls = ["auto", "scroll", "hidden"].includes(style.overflowX);
      if (!scrolls && el.scrollWidth > el.clientWidth + 1) {
        out.push(`${el.tagName.toLowerCase()}.${el.className} "${el.textContent.slice(0, 40)}" ` +
                 `is ${el.scrollWidth}px in a ${el.clientWidth}px box`);
      }
      const box = el.getBoundingClientRect();
      if (box.width > 0 && box.right > width + 1) {
        out.push(`${el.tagName.toLowerCase()} "${el.textContent.slice(0, 40)}" ends at ${box.right}px`);
      }
    }
    // On a wide window every table is a table: each cell stands under its column's heading.
    if (width > 700) {
      for (const table of document.querySelectorAll("table")) {
        const heads = [...table.querySelectorAll("thead th")].map((th) => th.getBoundingClientRect().left);
        for (const tr of table.querySelectorAll("tbody tr")) {
          const cells = [...tr.children].map((td) => td.getBoundingClientRect().left);
          if (cells.length !== heads.length || cells.some((left, i) => Math.abs(left - heads[i]) > 1)) {
            out.push(`a row of table ${table.id || table.dataset.table} is not under its headings`);
            break;
          }
        }
      }
    }
    // On a narrow one each row is a card: a cell's values stand right of its label.
    if (width <= 700) {
      for (const td of document.querySelectorAll("table.cards td")) {
        const box = td.getBoundingClientRect();
        for (const child of td.children) {
          if (child.getBoundingClientRect().left < box.left + 0.3 * box.width) {
            out.push(`a value of "${td.dataset.label}" stands under its label`);
            break;
          }
        }
      }
    }
    // Each box of a drawing holds its texts.
    for (const g of document.querySelectorAll("svg g.wf-node")) {
      const box = g.querySelector("rect").getBBox();
      for (const t of g.querySelectorAll("text")) {
        const b = t.getBBox();
        if (b.x < box.x || b.x + b.width > box.x + box.width + 0.5 || b.y + b.height > box.y + box.height + 0.5) {
          out.push(`the drawing's text "${t.textContent}" reaches out of its box`);
        }
      }
    }
    return out.slice(0, 5);
  });
}

// The wait-for section as the document has it: its chains in words, or the line that no task
// waits on another when nothing does.
async function checkWaitSection(page, name, graph) {
  const chains = await page.$$eval("#wait-for ul.chains li", (lis) => lis.map((li) => li.textContent));
  check(JSON.stringify(chains) === JSON.stringify(graph.chains.map((c) => c.text)),
        `${name}: the wait-for section's chains ${JSON.stringify(chains).slice(0, 200)} are not the graph's`);
  const none = await page.$("#no-waits");
  check((graph.edges.length === 0) === (none !== null) &&
        (graph.edges.length === 0) === ((await page.$("#wait-for svg")) === null),
        `${name}: ${graph.edges.length} edges, yet the page ${none ? "says no task waits" : "draws"}`);
}

// A screenshot is not blank when it has more than a few colours.
async function colours(context, png) {
  const page = await context.newPage();
  const count = await page.evaluate(async (data) => {
    const img = new Image();
    img.src = "data:image/png;base64," + data;
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.width; canvas.height = img.height;
    const ctx = canvas.getContext("2d");
    ctx.drawImage(img, 0, 0);
    const pixels = ctx.getImageData(0, 0, img.width, img.height).data;
    const seen = new Set();
    for (let i = 0; i < pixels.length && seen.size < 1000; i += 4 * 7) {
      seen.add((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
    }
    return seen.size;
  }, png.toString("base64"));
  await page.close();
  return count;
}

async function screenshots(context, page, name) {
  for (const size of viewports) {
    await page.setViewportSize(size);
    const shot = await page.screenshot();
    fs.writeFileSync(path.join(work, `${name}-${size.width}x${size.height}.png`), shot);
    check(await colours(context, shot) > 8, `${name} at ${size.width}x${size.height}: the screenshot is blank`);
    for (const o of await overflows(page)) check(false, `${name} at ${size.width}x${size.height}: ${o}`);
  }
}

async function checkReport(context, kind, raw) {
  const stop = path.join(stops, kind);
  const name = `${kind}-${raw ? "raw" : "core"}`;
  const file = path.join(work, `${name}.html`);
  const args = ["--elf", elf, ...sourceArgs(stop, raw)];
  const doc = JSON.parse(execFileSync(view, [...args, "--html", file, "--json"]).toString());
  const tasks = JSON.parse(execFileSync(view, [...args, "--json"]).toString()).objects.tasks.rows;
  const { page, problems } = await open(context, file);
  for (const p of problems) check(false, `${name}: ${p}`);
  const rows = await page.$$eval("#task-table tbody tr", (trs) => trs.map((tr) => ({
    name: tr.querySelector(".task-name strong").textContent,
    status: tr.querySelector(".task-status").textContent })));
  check(JSON.stringify(rows) === JSON.stringify(tasks.map((t) => ({ name: t.name, status: t.status }))),
        `${name}: the task table's rows ${JSON.stringify(rows).slice(0, 200)} are not the view's tasks`);
  const text = async (selector) => (await page.textContent(selector))?.trim();
  const facts = kinds.kinds[kind];
  check(await text("#fault-task") === kinds.task, `${name}: the fault box names task ${await text("#fault-task")}`);
  check(await text("#fault-function") === facts.function,
        `${name}: the fault box names function ${await text("#fault-function")}`);
  const line = await text("#fault-line");
  check(line === `${doc.fault.file}:${doc.fault.line}` && /\.c:\d+$/.test(line),
        `${name}: the fault box's line is ${line}`);
  check((await text("#fault-kind")) === facts.kind, `${name}: the fault kind is ${await text("#fault-kind")}`);
  check((await page.$$("#fault-source .current")).length === 1, `${name}: no faulting source line marked`);
  await checkWaitSection(page, name, doc.wait_for);
  await screenshots(context, page, name);
  await page.close();
}

// The waits test kernel at its stop, read by rimu-view from a fresh QEMU each time.
async function checkWaits(context) {
  const elfWaits = path.join(path.dirname(elf), `${waits.build}.elf`);
  const source = ["--elf", elfWaits, "--remote",
    `| qemu-system-arm ${waits.qemu} -S -gdb stdio -kernel ${elfWaits}`, "--run-to", waits.symbol];
  const file = path.join(work, "waits.html");
  const run = (args) => JSON.parse(execFileSync("timeout", ["60", view, ...source, ...args]).toString());
  const doc = run(["--html", file, "--json"]);
  check(JSON.stringify(doc.wait_for) === JSON.stringify(run(["--waits", "--json"]).waits),
        "waits: the report's wait_for is not rimu-view --waits --json's waits");
  const { page, problems } = await open(context, file);
  for (const p of problems) check(false, `waits: ${p}`);
  check(doc.wait_for.cycles.length > 0, "waits: the stop has no deadlock");
  for (const cycle of doc.wait_for.cycles) {
    for (const task of cycle.tasks) {
      const drawn = await page.$$eval(`#wait-for svg g.wf-node.hot[data-id="${task.id}"] .wf-name`,
                                      (ts) => ts.map((t) => t.textContent));
      check(JSON.stringify(drawn) === JSON.stringify([task.name]),
            `waits: the drawing marks deadlocked task ${task.name} as ${JSON.stringify(drawn)}`);
    }
  }
  const hot = await page.$$eval("#wait-for svg .wf-edge.hot path", (ps) => ps.map((p) => getComputedStyle(p).stroke));
  const bad = await page.evaluate(() => getComputedStyle(document.querySelector(".fault h2")).color);
  check(hot.length > 0 && hot.every((c) => c === bad), `waits: the deadlock's arrows are ${hot[0]}, not ${bad}`);
  const findings = await page.$$eval("#wait-findings li", (lis) => lis.map((li) => li.textContent));
  check(JSON.stringify(findings) === JSON.stringify(doc.wait_for.findings.map((f) => f.text)),
        "waits: the findings under the drawing are not the graph's");
  await checkWaitSection(page, "waits", doc.wait_for);
  await screenshots(context, page, "waits");
  await page.close();
}

async function checkSummary(context) {
  const out = path.join(work, "triage");
  const some = ["bus_fault", "divide_by_zero", "assertion", "stack_overflow"].map((k) => path.join(set, k));
  execFileSync(triage, ["--elf", elf, "--out", out, "--jobs", "2", ...some, path.join(set, "bad")]);
  const summary = JSON.parse(fs.readFileSync(path.join(out, "summary.json")));
  const { page, problems } = await open(context, path.join(out, "summary.html"));
  for (const p of problems) check(false, `summary: ${p}`);
  const rows = await page.$$eval("#signature-table tbody tr", (trs) => trs.map((tr) => tr.dataset.id));
  check(JSON.stringify(rows) === JSON.stringify(summary.signatures.map((s) => s.id)),
        `summary: its rows ${rows} are not the signatures`);
  check((await page.$$("#unreadable-table tbody tr")).length === summary.unreadable.length,
        "summary: the unreadable dumps' table is not every unreadable dump");
  await screenshots(context, page, "summary");
  const link = await page.getAttribute("#signature-table tbody tr a", "href");
  const linked = await open(context, path.join(out, link));
  for (const p of linked.problems) check(false, `summary's example report: ${p}`);
  check((await linked.page.$$("#task-table tbody tr")).length > 0, "the summary's link leads to no report");
  await linked.page.close();
  await page.close();
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), "rimu-page-check-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.RIMU_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
try {
  // The overflow check must see text past its box, or its silence on the reports says nothing.
  const probe = await context.newPage();
  await probe.setViewportSize(viewports[1]);
  await probe.setContent('<div style="width:100px;white-space:nowrap">' + "x".repeat(80) + "</div>");
  check((await overflows(probe)).length > 0, "the overflow check misses a line wider than its box");
  await probe.close();
  for (const kind of Object.keys(kinds.kinds)) await checkReport(context, kind, false);
  await checkReport(context, "stack_overflow", true);
  await checkReport(context, "bus_fault", true);
  await checkWaits(context);
  await checkSummary(context);
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
for (const f of failures) console.log("FAILED:", f);
console.log(failures.length ? `${failures.length} checks failed` : "report pages in Chromium: all checks passed");
process.exit(failures.length ? 1 : 0);
