/*
 * Holds the browser side of a run as one string: an EventSource on /events hands each message to
 * take(), which updates the run's totals or one board's state and redraws from that state. Chips
 * are counted as their results arrive, so each event must be taken once; after a lost connection
 * the browser sends the last id it saw, and the server goes on from the line after it. A click
 * changes nothing on the card itself. It posts to /answer, and the prompt goes only when an answer
 * event with the same prompt id comes back on the stream.
 */
#pragma once
// The station page: one document, its style and its script inline, built from the run's
// events alone (velnor-events(5)), large enough to read and touch on a tablet beside the
// boards. Each board is a card (data-board="LPT2") with its chip, phase, bar, last
// result and the prompt it waits on, whose buttons answer it (POST /answer, the control
// line's answer). The token in the page's own address goes with each request.
#include <string_view>

namespace velnor::commands {

// The raw string ends at the first )html" so the page's text must not contain that sequence. Text
// from events goes in through textContent, which shows markup in a message as plain characters. A
// prompt key "any" is sent as "Enter", since obey() takes only "Enter" or one character. An
// outcome other than "passed" counts as failed. The bar at 3 of 8 done is rounded to 38%, and a
// total of 0 gives 0%. Event times are divided by 3.6e9 to give hours: 25 chips with 1.8e9 between
// run_start and the last result are 0.5 hours, 50 chips/hour.
inline constexpr std::string_view station_html = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>velnor station</title>
<style>
body{font-family:sans-serif;margin:0;background:#f4f4f0;color:#222;font-size:18px}
header{background:#234;color:#fff;padding:12px 16px;display:flex;flex-wrap:wrap;gap:8px 24px;align-items:baseline}
header h1{font-size:22px;margin:0}
#counts span{margin-right:18px;white-space:nowrap}
main{display:grid;grid-template-columns:repeat(auto-fill,minmax(300px,1fr));gap:12px;padding:12px}
.board{background:#fff;border-radius:10px;padding:12px;box-shadow:0 1px 3px #0003}
.board h2{margin:0 0 6px;font-size:20px}
.bar{height:18px;background:#ddd;border-radius:9px;overflow:hidden;margin:6px 0}
.bar div{height:100%;background:#3a7;width:0}
.passed{color:#172}.failed,.refused,.unusable,.interrupted{color:#b21}
.prompt{background:#ffd;border:2px solid #cb4;border-radius:8px;padding:8px;margin-top:8px}
.prompt button{font-size:20px;padding:10px 18px;margin:6px 8px 0 0;border-radius:8px;border:1px solid #876;background:#fff}
#failures{padding:0 12px 12px}
#failures li{margin:4px 0}
#state{font-size:15px;opacity:.8}
</style></head><body>
<header><h1>velnor station</h1><div id="counts"></div><div id="state">connecting</div></header>
<main id="boards"></main>
<section id="failures"><h2>Failed chips</h2><ul id="failed"></ul></section>
<script>
"use strict";
const query = new URLSearchParams(location.search);
const token = query.get("token");
const withToken = path => token ? path + "?token=" + encodeURIComponent(token) : path;
const boards = new Map();
const run = {passed: 0, failed: 0, first: null, last: null, ended: null, command: ""};
const el = (tag, cls, text) => { const e = document.createElement(tag); if (cls) e.className = cls; if (text !== undefined) e.textContent = text; return e; };
function board(name) {
  if (!boards.has(name)) {
    const card = el("section", "board"); card.dataset.board = name;
    const b = {name, card, chip: 0, phase: "", done: 0, total: 0, result: "", prompt: null, passed: 0, failed: 0};
    boards.set(name, b);
    document.getElementById("boards").appendChild(card);
  }
  return boards.get(name);
}
function answer(b, key) {
  fetch(withToken("/answer"), {method: "POST", headers: {"Content-Type": "application/json"},
    body: JSON.stringify({command: "answer", board: b.name, key})})
    .then(r => r.json()).then(reply => { if (!reply.ok) document.getElementById("state").textContent = reply.message; });
}
const labels = {Enter: "Next chip", q: "Stop", y: "Yes", n: "No", any: "Done"};
function draw(b) {
  const c = b.card; c.replaceChildren();
  c.appendChild(el("h2", "", b.name));
  c.appendChild(el("div", "chip", b.chip ? "chip " + b.chip : "no chip yet"));
  c.appendChild(el("div", "phase", b.phase || "\u00a0"));
  const bar = el("div", "bar"), fill = el("div"); bar.appendChild(fill);
  fill.style.width = (b.total ? Math.round(100 * b.done / b.total) : 0) + "%"; c.appendChild(bar);
  c.appendChild(el("div", "counts", b.passed + " passed, " + b.failed + " failed"));
  if (b.result) c.appendChild(el("div", "result " + b.result.split(":")[0], "last: " + b.result));
  if (b.prompt) {
    const p = el("div", "prompt"); p.appendChild(el("div", "text", b.prompt.text));
    for (const key of b.prompt.keys) {
      const button = el("button", "", labels[key] || key); button.dataset.key = key;
      button.onclick = () => answer(b, key === "any" ? "Enter" : key);
      p.appendChild(button);
    }
    c.appendChild(p);
  }
}
function counts() {
  const chips = run.passed + run.failed;
  const hours = run.first !== null && run.last > run.first ? (run.last - run.first) / 3.6e9 : 0;
  const parts = [chips + " chips", run.passed + " passed", run.failed + " failed",
    "yield " + (chips ? (100 * run.passed / chips).toFixed(1) + " %" : "\u2013"),
    (hours ? Math.round(chips / hours) : 0) + " chips/hour"];
  const box = document.getElementById("counts"); box.replaceChildren();
  for (const p of parts) box.appendChild(el("span", "", p));
}
function take(e) {
  if (e.event === "run_start") { run.first = e.t; run.command = e.command; for (const n of e.boards) draw(board(n)); }
  if (!e.board) {
    if (e.event === "run_end") { run.ended = e; document.getElementById("state").textContent = "run ended: " + (e.result || "exit " + e.exit_status); }
    if (e.event === "control" && !e.ok) document.getElementById("state").textContent = e.message;
    counts(); return;
  }
  const b = board(e.board);
  switch (e.event) {
    case "board_opened": b.phase = e.ok ? "ready" : "cannot be used: " + e.message; break;
    case "chip_start": b.chip = e.chip; b.phase = "chip in"; b.done = b.total = 0; break;
    case "phase_start": b.phase = e.phase; b.done = 0; b.total = 0; break;
    case "progress": b.done = e.done; b.total = e.total; break;
    case "prompt": b.prompt = {id: e.prompt, text: e.text, keys: e.keys}; break;
    case "answer": if (b.prompt && b.prompt.id === e.prompt) b.prompt = null; break;
    case "chip_result": {
      const ok = e.result === "passed";
      if (ok) { run.passed++; b.passed++; } else { run.failed++; b.failed++; }
      run.last = e.t; b.phase = "done";
      b.result = e.result + (e.message ? ": " + e.message : "");
      if (!ok) {
        const li = el("li", "", b.name + " chip " + e.chip + (e.serial !== undefined && e.serial !== null ? " (serial " + e.serial + ")" : "") +
          ": " + (e.message || e.result) + (e.cause && e.cause !== "none" ? " [" + e.cause + "]" : ""));
        document.getElementById("failed").appendChild(li);
      }
      counts(); break;
    }
  }
  draw(b);
}
const source = new EventSource(withToken("/events"));
source.onopen = () => { document.getElementById("state").textContent = "following the run"; };
source.onmessage = m => take(JSON.parse(m.data));
source.onerror = () => { if (!run.ended) document.getElementById("state").textContent = "connection lost; trying again"; };
</script></body></html>
)html";

}  // namespace velnor::commands
