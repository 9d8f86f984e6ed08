// The live page: the rack as tiles, for the people at it, readable from a few metres. The
// document is written once; its script asks /now.json each second and changes the same elements
// in place (a tile per place, kept by its place's name), so the page never reloads or navigates
// and a tile stays the same object for as long as its place is on the line. Every text from the
// database goes into the DOM through textContent or setAttribute, never as markup.
#include "LivePage.h"

#include <nlohmann/json.hpp>

#include "BurnIn.h"
#include "Figures.h"
#include "Palette.h"

namespace line {

namespace {

// The live page's own names for the palette's colours (Palette.h): a lost run is grey.
constexpr char kNames[] = R"(
:root { color-scheme: light; --lost: var(--faint); }
)";

// Each tile's look comes from the class the script sets on it. Pass, fail and lost fill the whole
// tile with their colour and turn its text, badge and bar to paper. Error and aborted recolour
// only the top border, badge and bar, and running keeps the default running-coloured border. The
// unplanned class hides the bar when the run has no share to show. The old class on the body turns
// the database line into a warning and dims the figures, burn-in and tiles to half, so stale
// numbers stay readable but look stale.
constexpr char kStyle[] = R"(
* { box-sizing: border-box; }
body { margin: 0; background: var(--page); color: var(--ink);
       font: 18px/1.35 "Segoe UI", "DejaVu Sans", "Liberation Sans", Arial, sans-serif; }
main { padding: 14px 18px; }
header { display: flex; justify-content: space-between; align-items: baseline; flex-wrap: wrap; gap: 8px 18px;
         border-bottom: 3px solid var(--slate); margin-bottom: 14px; }
h1 { font-size: 26px; margin: 0 0 6px; }
h2 { font-size: 15px; margin: 0 0 6px; color: var(--muted); text-transform: uppercase; letter-spacing: .04em; }
.database { margin: 0 0 6px; color: var(--muted); }
.old .database { background: var(--warning); color: var(--warning-ink); font-weight: 700; padding: 2px 10px; border-radius: 4px; }
.today { display: grid; grid-template-columns: repeat(5, 1fr); gap: 10px; margin-bottom: 12px; }
.figure { background: var(--paper); border: 1px solid var(--border); border-radius: 6px; padding: 8px 12px; }
.figure .name { color: var(--muted); font-size: 13px; text-transform: uppercase; letter-spacing: .04em; }
.figure .value { font-size: 34px; font-weight: 700; font-variant-numeric: tabular-nums; }
.figure .note { color: var(--muted); font-size: 13px; }
.burn-in { background: var(--paper); border: 1px solid var(--border); border-radius: 6px; padding: 10px 14px; margin-bottom: 14px; }
.burn-in p { margin: 0 0 4px; }
.flagged-place { color: var(--fail); font-weight: 700; }
.links a { color: var(--running); margin-right: 18px; }
.places { display: grid; grid-template-columns: repeat(auto-fill, minmax(300px, 1fr)); gap: 12px; }
.place { background: var(--paper); border: 1px solid var(--border); border-top: 10px solid var(--running); border-radius: 8px;
         padding: 10px 14px 12px; min-height: 210px; }
.place .top { display: flex; justify-content: space-between; align-items: baseline; gap: 8px; }
.place .place-name { font-size: 34px; font-weight: 800; margin: 0; color: inherit; text-transform: none; letter-spacing: 0;
                     overflow-wrap: anywhere; }
.place .outcome { font-size: 16px; font-weight: 700; padding: 1px 10px; border-radius: 12px; color: var(--paper);
                  background: var(--running); white-space: nowrap; }
.place .board { font-size: 24px; font-weight: 700; overflow-wrap: anywhere; }
.place .labels, .place .station { font-size: 15px; color: var(--muted); overflow-wrap: anywhere; }
.place .bar { height: 20px; margin: 10px 0 4px; background: var(--grid); border-radius: 10px; overflow: hidden; }
.place .done { height: 100%; width: 0; background: var(--running); }
.place.unplanned .bar { visibility: hidden; }
.place .progress { font-size: 18px; font-variant-numeric: tabular-nums; }
.place .status { font-size: 20px; font-weight: 700; margin-top: 4px; }
.place.pass, .place.fail, .place.lost { color: var(--paper); }
.place.pass .labels, .place.pass .station, .place.fail .labels, .place.fail .station,
.place.lost .labels, .place.lost .station { color: var(--paper); }
.place.pass { background: var(--pass); border-color: var(--pass); }
.place.fail { background: var(--fail); border-color: var(--fail); }
.place.lost { background: var(--lost); border-color: var(--lost); }
.place.pass .outcome, .place.fail .outcome, .place.lost .outcome { background: var(--paper); }
.place.pass .outcome { color: var(--pass); }
.place.fail .outcome { color: var(--fail); }
.place.lost .outcome { color: var(--lost); }
.place.pass .bar, .place.fail .bar, .place.lost .bar { background: var(--paper-track); }
.place.pass .done, .place.fail .done, .place.lost .done { background: var(--paper); }
.place.error { border-top-color: var(--error); }
.place.error .outcome, .place.error .done { background: var(--error); }
.place.aborted { border-top-color: var(--aborted); }
.place.aborted .outcome, .place.aborted .done { background: var(--aborted); }
.none { color: var(--muted); margin: 0; }
.old .today, .old .burn-in, .old .places { opacity: .5; }
@media (max-width: 720px) { .today { grid-template-columns: repeat(2, 1fr); } }
)";

// The document as it stands before its first answer; the script fills it in.
constexpr char kBody[] = R"(<main>
<header><h1>KOVRA-5120 line, live</h1><p class="database" id="database">asking the line's server for its figures</p></header>
<div class="today">
<div class="figure"><div class="name">runs today</div><div class="value" id="today-runs">&ndash;</div><div class="note">started since 00:00 UTC</div></div>
<div class="figure"><div class="name">first-pass yield</div><div class="value" id="first-pass-yield">&ndash;</div><div class="note">first verdict PASS</div></div>
<div class="figure"><div class="name">final yield</div><div class="value" id="final-yield">&ndash;</div><div class="note">latest verdict PASS</div></div>
<div class="figure"><div class="name">running now</div><div class="value" id="running">&ndash;</div><div class="note" id="running-note"></div></div>
<div class="figure"><div class="name">lost</div><div class="value" id="lost">&ndash;</div><div class="note">today, station gone silent</div></div>
</div>
<section class="burn-in"><h2>Burn-in, the last 30 days</h2>
<p id="burn-in-verdict"></p>
<p id="flagged"></p>
<p class="links"><a id="report-today" target="_blank" rel="noopener">the report of today</a><a id="report-week" target="_blank" rel="noopener">the report of the last 7 days</a></p>
</section>
<div class="places" id="places"></div>
<p class="none" id="no-places" hidden>No board has run on the line lately.</p>
</main>
)";

// What the script needs of the kit's own figures and words, handed to it as one JSON object, so
// that each stays in one place (the verdicts' words, the lost run's limit, the fit's least
// failures).
std::string kitWords() {
    // An ordered object keeps its keys in the order they are set, so the same kit constants always
    // dump to the same text and the page stays the same from one call to the next.
    nlohmann::ordered_json words = nlohmann::ordered_json::object();
    // Maps each verdict kind to its words; the script looks a burn-in's early_life up here and
    // shows the bare kind when it finds none. If two entries of kVerdicts shared a kind, the later
    // one's words would stand.
    nlohmann::ordered_json& verdicts = words["verdicts"] = nlohmann::ordered_json::object();
    for (const auto& verdict : kVerdicts) verdicts[verdict.kind] = verdict.words;
    // lost_seconds goes into the running figure's note; fit_failures is the failure count below
    // which the script reports that no Weibull fit was made, the same limit the report page's
    // Weibull verdict tests against.
    words["lost_seconds"] = kLostSeconds;
    words["fit_failures"] = kFitFailures;
    // Dumped as one compact line that livePage writes straight after "const WORDS = ", so the
    // script receives it as an object literal and needs no parsing of its own.
    return words.dump();
}

// The script runs a loop. ask fetches /now.json, aborts it after five seconds, and always
// schedules the next ask one second after it ends. A good answer goes to draw. draw marks the page
// old unless database.state is "ok". It then fills today's figures and the burn-in text, sets a
// report link only when the href starts with /report.html, and redraws the tiles. drawPlaces skips
// a place it has already seen and moves a tile only when the tile is out of order. It then removes
// the tiles of places that are gone. A failed fetch keeps the last figures and says since when the
// server has been silent.
constexpr char kScript[] = R"js(
"use strict";
const byId = (id) => document.getElementById(id);
const DASH = "\u2013";
const tiles = new Map();  // place -> the tile's elements, made once
let lastAnswer = null;    // the browser's time of the server's last answer

function made(tag, className, parent) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (parent) parent.appendChild(element);
  return element;
}

// Writes only what changed, so that a tile that stays the same is left alone.
function text(element, value) {
  if (element.textContent !== value) element.textContent = value;
}

function two(n) { return String(n).padStart(2, "0"); }

function clock(iso) {
  if (!iso) return DASH;
  const at = new Date(iso);
  return isNaN(at) ? DASH : two(at.getHours()) + ":" + two(at.getMinutes()) + ":" + two(at.getSeconds());
}

function counted(n, one, many) { return n + " " + (n === 1 ? one : many); }

function percent(share) { return typeof share === "number" ? (share * 100).toFixed(1) + " %" : DASH; }

function duration(seconds) {
  const s = Math.max(0, Math.round(seconds));
  if (s < 60) return s + " s";
  const minutes = Math.round(s / 60);
  return minutes < 60 ? minutes + " min" : Math.floor(minutes / 60) + " h " + two(minutes % 60) + " min";
}

function tileOf(place) {
  let tile = tiles.get(place);
  if (tile) return tile;
  const root = made("article", "place");
  root.setAttribute("data-place", place);
  const top = made("div", "top", root);
  tile = { root, name: made("h2", "place-name", top), outcome: made("span", "outcome", top),
           board: made("div", "board", root), labels: made("div", "labels", root), station: made("div", "station", root),
           bar: made("div", "bar", root), progress: null, status: null, done: null };
  tile.done = made("div", "done", tile.bar);
  tile.progress = made("div", "progress", root);
  tile.status = made("div", "status", root);
  text(tile.name, place);
  tiles.set(place, tile);
  return tile;
}

// How far the run is and how long it has left at its own pace: its share of the cycles or minutes
// planned (with both, whichever ends it first), from its start to the figures' time while it
// runs, to its last word once it has ended.
function progressOf(p, now) {
  const running = p.outcome === "RUNNING";
  const until = running ? Date.parse(now) : Date.parse(p.heartbeat_at || now);
  const elapsed = Math.max(0, (until - Date.parse(p.started_at)) / 1000) || 0;
  const passed = p.cycles_passed || 0;
  let share = null, left = null;
  const said = [];
  if (p.planned_cycles) {
    share = Math.min(1, passed / p.planned_cycles);
    said.push(passed + " of " + p.planned_cycles + " cycles passed");
    if (passed > 0) left = (p.planned_cycles - passed) * elapsed / passed;
  } else {
    said.push(counted(passed, "cycle", "cycles") + " passed");
  }
  if (p.planned_minutes) {
    const byTime = Math.min(1, elapsed / (p.planned_minutes * 60));
    share = share === null ? byTime : Math.max(share, byTime);
    said.push(Math.floor(elapsed / 60) + " of " + p.planned_minutes + " min");
    const timeLeft = p.planned_minutes * 60 - elapsed;
    left = left === null ? timeLeft : Math.min(left, timeLeft);
  }
  if (running && !p.lost) {
    if (left !== null) said.push("about " + duration(left) + " left");
    else if (share !== null) said.push("time left after its first cycle");
  }
  if (!running && p.outcome === "PASS") share = 1;
  return { share, words: said.join(", ") };
}

function stateOf(p) {
  if (p.outcome === "RUNNING") return p.lost ? "lost" : "running";
  return String(p.outcome).toLowerCase();
}

function statusOf(p) {
  switch (p.outcome) {
    case "RUNNING":
      if (p.lost) return "silent since " + clock(p.heartbeat_at);
      return typeof p.heartbeat_age_s === "number" ? "heartbeat " + p.heartbeat_age_s + " s ago" : "no heartbeat yet";
    case "FAIL":
      return (p.failing_input || "an input") + " failed in the " + (p.failing_phase || DASH) + " phase of cycle " +
             (p.failing_cycle === null || p.failing_cycle === undefined ? DASH : p.failing_cycle);
    case "PASS": return "passed at " + clock(p.heartbeat_at);
    case "ABORTED": return "aborted at " + clock(p.heartbeat_at) + ": no verdict";
    case "ERROR": return "ended at " + clock(p.heartbeat_at) + " without a verdict";
    default: return "";
  }
}

function drawTile(tile, p, now) {
  const state = stateOf(p);
  tile.root.className = "place " + state;
  const progress = progressOf(p, now);
  tile.root.classList.toggle("unplanned", progress.share === null);
  text(tile.outcome, state === "lost" ? "LOST" : String(p.outcome));
  text(tile.board, String(p.board_id));
  const labels = [["part", p.part_number], ["rev.", p.revision], ["lot", p.lot]]
    .filter(([, value]) => value !== null && value !== undefined && value !== "")
    .map(([name, value]) => name + " " + value);
  text(tile.labels, labels.length ? labels.join(" \u00b7 ") : "no part, revision or lot given");
  text(tile.station, p.station === p.place ? "" : "on " + p.station);
  tile.done.style.width = ((progress.share || 0) * 100).toFixed(1) + "%";
  text(tile.progress, progress.words);
  text(tile.status, statusOf(p));
}

// The tiles in the order of the places, each moved (never made again) where it must stand.
function drawPlaces(places, now) {
  const box = byId("places");
  const seen = new Set();
  let at = box.firstElementChild;
  for (const p of places) {
    const place = String(p.place);
    if (seen.has(place)) continue;
    seen.add(place);
    const tile = tileOf(place);
    if (tile.root === at) at = at.nextElementSibling;
    else box.insertBefore(tile.root, at);
    drawTile(tile, p, now);
  }
  for (const [place, tile] of tiles) {
    if (!seen.has(place)) {
      tile.root.remove();
      tiles.delete(place);
    }
  }
  byId("no-places").hidden = seen.size > 0;
}

function drawToday(today) {
  text(byId("today-runs"), String(today.runs ?? DASH));
  text(byId("first-pass-yield"), percent(today.first_pass_yield));
  text(byId("final-yield"), percent(today.final_yield));
  text(byId("running"), Array.isArray(today.running) ? String(today.running.length) : DASH);
  text(byId("running-note"), "reporting within " + WORDS.lost_seconds + " s");
  text(byId("lost"), String(today.lost ?? DASH));
}

function verdictOf(b) {
  if (!b || !b.boards) return "No board's first burn-in ended in the last 30 days: nothing to measure the length by.";
  const length = typeof b.length === "number" ? "Length " + counted(b.length, "cycle", "cycles") + " (the median first PASS). "
                                              : "No PASS run: no length to measure. ";
  if (b.weibull && b.early_life) {
    const w = b.weibull;
    return length + "Weibull shape " + w.shape.toFixed(2) + " (95 %: " + w.shape_lower.toFixed(2) + " to " +
           w.shape_upper.toFixed(2) + "): " + (WORDS.verdicts[b.early_life] || b.early_life) + ".";
  }
  if (b.failures < WORDS.fit_failures) {
    return length + "No Weibull fit: fewer than " + WORDS.fit_failures + " failures (" + b.failures + ").";
  }
  return length + "No Weibull fit: every failure came at the longest cycle a board ran.";
}

function drawBurnIn(b) {
  text(byId("burn-in-verdict"), verdictOf(b));
  const flagged = byId("flagged");
  const cells = (b && Array.isArray(b.fixtures) ? b.fixtures : []).filter((cell) => cell.flagged);
  const words = cells.map((c) => c.where + " at " + c.input + " (" + c.failures + " FAIL of " + counted(c.runs, "run", "runs") + ")");
  const wanted = words.length ? "Flagged: " + words.join("; ") : "No fixture fails an input more often than the others.";
  if (flagged.getAttribute("data-said") === wanted) return;
  flagged.setAttribute("data-said", wanted);
  flagged.replaceChildren();
  if (!words.length) {
    flagged.textContent = wanted;
    return;
  }
  flagged.append("Flagged: ");
  words.forEach((said, i) => {
    if (i) flagged.append("; ");
    text(made("span", "flagged-place", flagged), said);
  });
}

function drawLinks(links) {
  for (const [key, id] of [["today", "report-today"], ["week", "report-week"]]) {
    const href = links && links[key];
    if (typeof href === "string" && href.startsWith("/report.html")) byId(id).setAttribute("href", href);
  }
}

function draw(now) {
  const db = now.database || {};
  const answering = db.state === "ok";
  document.body.classList.toggle("old", !answering);
  text(byId("database"), answering ? "live: the line as of " + clock(now.generated_at)
       : db.answered_at ? "the database has not answered since " + clock(db.answered_at) + ": the figures below are of then"
       : "the database has not answered yet");
  drawToday(now.today || {});
  drawBurnIn(now.burn_in);
  drawLinks(now.links);
  drawPlaces(Array.isArray(now.places) ? now.places : [], now.generated_at);
}

function serverSilent() {
  document.body.classList.add("old");
  text(byId("database"), lastAnswer ? "the line's server has not answered since " + clock(lastAnswer.toISOString()) +
       ": the figures below are of then" : "the line's server does not answer");
}

// Asks again a second after each answer (or its failure), so that a slow answer never stacks
// questions on the server.
async function ask() {
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(), 5000);
  try {
    const answer = await fetch("/now.json", { cache: "no-store", signal: stop.signal });
    if (!answer.ok) throw new Error(String(answer.status));
    const now = await answer.json();
    lastAnswer = new Date();
    draw(now);
  } catch (e) {
    serverSilent();
  } finally {
    clearTimeout(timer);
    setTimeout(ask, 1000);
  }
}
ask();
)js";

// Only the characters a CSP nonce is made of (base64 and base64url): a nonce the header could
// carry is written as it is, and nothing else can break out of the attribute.
std::string nonceAttribute(std::string_view nonce) {
    // Starts with a space so the result can follow a tag's name directly, as in the opening of the
    // style and script elements.
    std::string out = " nonce=\"";
    for (char c : nonce) {
        // Letters, digits, "+", "/", "-", "_" and "=" cover both base64 alphabets with padding.
        // Any other byte, such as a quote, "<", a space or a byte of a multibyte character, is
        // dropped rather than escaped, so ab"c d comes out as abcd.
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/' || c == '-' || c == '_' || c == '=';
        // Dropping a character means a nonce that carried one no longer matches its header, so a
        // CSP header with that nonce would not match these elements.
        if (base64) out += c;
    }
    // An empty nonce still yields an attribute, nonce with an empty value, so the markup around it
    // stays the same shape.
    return out + "\"";
}

}  // namespace

// Builds the whole document on each call. Everything except the nonce is fixed text or a kit
// constant, so two calls differ only in the nonce attribute.
std::string livePage(std::string_view nonce) {
    // Filtered once and put on both the style and the script element, the page's two inline
    // blocks. The icon is a data URL rather than a script or style, so the CSP nonce does not have
    // to cover it.
    const std::string attribute = nonceAttribute(nonce);
    // The viewport line lets a narrow screen use its own width, where the stylesheet's rule below
    // 720 pixels turns the five figures into two columns.
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                      "<title>KOVRA-5120 line, live</title>"
                      // An icon of nothing, so that no browser asks the server for one.
                      "<link rel=\"icon\" href=\"data:,\"><style" + attribute + ">";
    // The palette's variables come first, then kNames, which defines --lost from --faint, then the
    // rules that use both. All three sit in one style element so the one nonce covers them.
    out += kPaletteCss;
    out += kNames;
    out += kStyle;
    // The body is fixed markup with a dash in every figure and an empty tile grid. Until the first
    // answer arrives, the database line says the server is being asked.
    out += "</style></head><body>";
    out += kBody;
    // WORDS is declared in the same script element and before the code that reads it in drawToday
    // and verdictOf, so it exists before the first ask can call draw.
    out += "<script" + attribute + ">\nconst WORDS = " + kitWords() + ";\n";
    // The script sits at the end of the body, so every element it looks up by id already exists
    // when its first ask runs as the page loads.
    out += kScript;
    // The trailing newline ends the document like the report page does; the page has no other
    // scripts or styles after this one.
    out += "</script></body></html>\n";
    return out;
}

}  // namespace line
