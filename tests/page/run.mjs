// The review page against the built program in the three engines that phones
// run (engines.mjs): a real server on loopback, a real board file, a real
// browser. The page's board timer runs in real time; a test that needs a
// poll waits for the next one.
//   node run.mjs [chromium|firefox|webkit ...]   the named engines, or all three
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { engines, phoneScreen } from "./engines.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const binary = process.env.VELTRIX_BINARY || path.join(here, "..", "..", "build", "veltrix");
// Where the phone-sized screenshots go when set: each engine's page as it
// loads, and with the last card's player.
const screenshots = process.env.VELTRIX_PAGE_SCREENSHOTS;
const waiting = "Waiting for the Quillmarsh workstation\u2026";

const chosen = process.argv.slice(2);
for (const name of chosen) if (!(name in engines)) throw new Error(`unknown engine ${name}`);

// A failed test leaves its session open: its server must not outlive the run.
const open = new Set();
after(async () => {
  for (const session of open) session.server.kill();
});

// A mono 16-bit WAV of a 440 Hz tone, `seconds` long.
function tone(seconds) {
  const rate = 8000;
  const samples = rate * seconds;
  const data = Buffer.alloc(44 + samples * 2);
  data.write("RIFF", 0);
  data.writeUInt32LE(36 + samples * 2, 4);
  data.write("WAVEfmt ", 8);
  data.writeUInt32LE(16, 16);
  data.writeUInt16LE(1, 20);
  data.writeUInt16LE(1, 22);
  data.writeUInt32LE(rate, 24);
  data.writeUInt32LE(rate * 2, 28);
  data.writeUInt16LE(2, 32);
  data.writeUInt16LE(16, 34);
  data.write("data", 36);
  data.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) {
    data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  }
  return data;
}

// A review folder with its board, the program serving it, and a page on it.
class Session {
  static async open(browser, board, screen) {
    const session = new Session();
    open.add(session);
    session.folder = fs.mkdtempSync(path.join(os.tmpdir(), "veltrix-page-"));
    fs.writeFileSync(path.join(session.folder, "take.wav"), tone(10));
    if (board !== undefined) session.setBoard(board);
    session.server = spawn(binary, ["phone", session.folder, "127.0.0.1"], { stdio: ["pipe", "pipe", "inherit"] });
    session.url = await new Promise((resolve, reject) => {
      let text = "";
      session.server.stdout.on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve(text.trim());
      });
      session.server.on("exit", () => reject(new Error("server ended before printing its URL")));
    });
    session.page = await browser.newPage(screen);
    await session.page.goto(session.url);
    await session.page.evaluate(watchFetches);
    return session;
  }

  // Every take plays from the one WAV file of the folder. The board is
  // renamed into place, as the desktop application writes it, so that a
  // poll never reads half of it.
  setBoard(board) {
    const file = path.join(this.folder, "board.json");
    if (board === null) return fs.rmSync(file, { force: true });
    const withPaths = JSON.stringify(board, (key, value) => (key === "Path" ? path.join(this.folder, value) : value));
    fs.writeFileSync(`${file}.new`, typeof board === "string" ? board : withPaths);
    fs.renameSync(`${file}.new`, file);
  }

  // Waits for a board answer that the page asked for after this call began,
  // then gives the page a moment to draw it.
  async poll() {
    const since = await this.page.evaluate(() => window.fetchesForTest.length);
    await eventually(() => this.page.evaluate((since) => window.fetchesForTest.slice(since).some(
      (fetched) => fetched.url.endsWith("/board") && fetched.status !== undefined), since),
    "the next board poll");
    await new Promise((resolve) => setTimeout(resolve, 200));
  }

  // What the page's requests since it loaded were answered.
  fetches() {
    return this.page.evaluate(() => window.fetchesForTest);
  }

  status() {
    return this.page.evaluate(() => document.getElementById("status").textContent);
  }

  count(selector) {
    return this.page.evaluate((selector) => document.querySelectorAll(selector).length, selector);
  }

  // The card's player, as the page has it now.
  player(fn) {
    return this.page.evaluate(`(${fn})(document.querySelector("article video"))`);
  }

  signOffs() {
    return fs.readdirSync(this.folder).filter((name) => name.startsWith(".approve-"));
  }

  // The server stops when its standard input ends, as the desktop
  // application stops it.
  async close() {
    await this.page.close();
    const exited = once(this.server, "exit");
    this.server.stdin.end();
    const [code] = await exited;
    open.delete(this);
    assert.equal(code, 0);
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

// Runs in the page once it has loaded: notes every request the page's
// script makes and its answer (null for a network failure), which no
// engine's resource timing reports in full.
function watchFetches() {
  const pageFetch = window.fetch;
  window.fetchesForTest = [];
  window.fetch = function (resource, options) {
    const fetched = { url: new URL(resource, location.href).href, status: undefined };
    window.fetchesForTest.push(fetched);
    const answer = pageFetch.call(this, resource, options);
    answer.then((response) => { fetched.status = response.status; }, () => { fetched.status = null; });
    return answer;
  };
}

async function eventually(check, what, limit = 10_000) {
  const deadline = Date.now() + limit;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

async function statusBecomes(session, text) {
  let last;
  await eventually(async () => (last = await session.status()) === text, `${JSON.stringify(text)} (the status says ${JSON.stringify(last)})`);
}

const take = (id, name, start = 1, end = 2) => ({ ID: id, Name: name, Path: "take.wav", Start: start, End: end });

const fullBoard = [
  { ID: "r1", Line: "Both takes", Old: take("old1", "Take 1"), New: take("new1", "Take 2") },
  { ID: "r2", Line: "Only previous", Old: take("old2", "Take 3"), New: null },
  { ID: "r3", Line: "Only new", New: take("new3", "Take 4") },
];

function cards(session) {
  return session.page.evaluate(() => [...document.querySelectorAll("article")].map((article) => ({
    heading: article.querySelector("h2").textContent,
    buttons: [...article.querySelectorAll("button")].map((button) => button.textContent),
  })));
}

// Elements kept across polls, to see whether the page replaced them.
function keep(session) {
  return session.page.evaluate(() => {
    window.keptForTest = { card: document.querySelector("article"), player: document.querySelector("article video") };
  });
}

function kept(session, fn) {
  return session.page.evaluate(`(${fn})(window.keptForTest)`);
}

const engineNames = chosen.length ? chosen : Object.keys(engines);
for (const engine of engineNames) describe(engine, () => {
  let browser;
  // An engine that is not installed fails every test of its own, by name.
  before(async () => {
    browser = await engines[engine]();
  });
  after(async () => {
    await browser?.close();
  });

  test("status line counts the pickups", { timeout: 90_000 }, async () => {
    const cases = [
      [[], "All pickups signed off.", 0],
      [[fullBoard[0]], "1 outstanding pickup", 1],
      [fullBoard, "3 outstanding pickups", 3],
      ["null", waiting, 0],
      [null, waiting, 0],
    ];
    for (const [board, text, count] of cases) {
      const session = await Session.open(browser, board);
      await statusBecomes(session, text);
      assert.equal(await session.count("article"), count);
      await session.close();
    }
  });

  test("page head, and no request leaves the review URL", { timeout: 60_000 }, async () => {
    const session = await Session.open(browser, fullBoard);
    await statusBecomes(session, "3 outstanding pickups");
    assert.deepEqual(await session.page.evaluate(() => ({
      title: document.title,
      heading: document.querySelector("h1").textContent,
      role: document.getElementById("status").getAttribute("role"),
    })), { title: "Finish This Card \u00b7 Quillmarsh", heading: "Finish This Card", role: "status" });
    // Firefox and WebKit ask for a site icon of their own accord.
    const requests = (await session.page.requests()).filter((url) => new URL(url).pathname !== "/favicon.ico");
    assert.ok(requests.length >= 2);
    for (const url of requests) assert.ok(url.startsWith(session.url), url);
    await session.close();
  });

  test("cards carry a heading and the buttons their takes allow", { timeout: 60_000 }, async () => {
    const session = await Session.open(browser, fullBoard);
    await statusBecomes(session, "3 outstanding pickups");
    assert.deepEqual(await cards(session), [
      { heading: "Both takes",
        buttons: ["Hear previous take \u00b7 Take 1", "Hear new take \u00b7 Take 2", "Sign off this take"] },
      { heading: "Only previous", buttons: ["Hear previous take \u00b7 Take 3"] },
      { heading: "Only new", buttons: ["Hear new take \u00b7 Take 4", "Sign off this take"] },
    ]);
    await session.close();
  });

  test("markup in board texts is shown as text", { timeout: 60_000 }, async () => {
    const line = '<img src=x onerror="document.title=\'owned\'"><b>bold</b>';
    const session = await Session.open(browser, [{ ID: "r1", Line: line, New: take("t", "<i>name</i>") }]);
    await statusBecomes(session, "1 outstanding pickup");
    assert.deepEqual(await cards(session), [
      { heading: line, buttons: ["Hear new take \u00b7 <i>name</i>", "Sign off this take"] },
    ]);
    assert.equal(await session.count("article img, article b, article i"), 0);
    assert.equal(await session.page.evaluate(() => document.title), "Finish This Card \u00b7 Quillmarsh");
    await session.close();
  });

  test("audition plays the take's interval and stops at its end", { timeout: 60_000 }, async () => {
    const id = "take 1/\u00e9";
    const session = await Session.open(browser, [{ ID: "r1", Line: "L", Old: take("old", "Old", 0, 8), New: take(id, "New", 1, 2) }]);
    await statusBecomes(session, "1 outstanding pickup");
    await session.page.click("article button", "Hear new take \u00b7 New");
    assert.deepEqual(await session.player((video) => ({
      src: video.getAttribute("src"), controls: video.controls, inline: video.getAttribute("playsinline"),
    })), { src: "media/take%201%2F%C3%A9#t=1,2", controls: true, inline: "" });
    await eventually(() => session.player((video) => video.paused && video.currentTime >= 2), "the stop at End");
    assert.ok(await session.player((video) => video.currentTime < 3));
    assert.ok(await session.player((video) => video.played.length > 0 && video.played.start(0) >= 0.9));
    // The other take replaces the player.
    await session.page.click("article button", "Hear previous take \u00b7 Old");
    assert.equal(await session.count("article video"), 1);
    assert.equal(await session.player((video) => video.getAttribute("src")), "media/old#t=0,8");
    await session.close();
  });

  test("a take the browser cannot play asks for the player's own controls", { timeout: 60_000 }, async () => {
    const session = await Session.open(browser, [{ ID: "r1", Line: "L", New: { ...take("t", "New"), Path: "broken.mov" } }]);
    fs.writeFileSync(path.join(session.folder, "broken.mov"), "not a movie at all");
    await statusBecomes(session, "1 outstanding pickup");
    await session.page.click("article button", "Hear new take \u00b7 New");
    await statusBecomes(session, "Use Play to audition. Prepare a browser-compatible preview if playback is unavailable.");
    assert.equal(await session.count("article video"), 1);
    await session.close();
  });

  test("an unchanged board leaves the page alone, a playing take included", { timeout: 60_000 }, async () => {
    const board = [{ ID: "r1", Line: "L", New: take("t", "New", 0, 8) }];
    const session = await Session.open(browser, board);
    await statusBecomes(session, "1 outstanding pickup");
    await session.page.click("article button", "Hear new take \u00b7 New");
    await eventually(() => session.player((video) => !video.paused && video.currentTime > 0), "playback");
    await keep(session);
    await session.poll();
    await session.poll();
    assert.deepEqual(await kept(session, ({ card, player }) => [card.isConnected, player.isConnected && !player.paused]),
                     [true, true]);
    // A changed board replaces the cards and stops the take.
    session.setBoard([...board, { ID: "r2", Line: "M" }]);
    await session.poll();
    await statusBecomes(session, "2 outstanding pickups");
    assert.deepEqual(await kept(session, ({ card, player }) => [card.isConnected, player.paused]), [false, true]);
    await session.close();
  });

  test("while the board cannot be read the page waits and keeps its cards", { timeout: 60_000 }, async () => {
    const session = await Session.open(browser, fullBoard);
    await statusBecomes(session, "3 outstanding pickups");
    await keep(session);
    for (const broken of [null, '[{"ID": "r1"', "[] []"]) {
      session.setBoard(broken);
      await session.poll();
      await statusBecomes(session, waiting);
      assert.equal(await kept(session, ({ card }) => card.isConnected), true);
    }
    // The same board again is drawn afresh.
    session.setBoard(fullBoard);
    await session.poll();
    await statusBecomes(session, "3 outstanding pickups");
    assert.equal(await kept(session, ({ card }) => card.isConnected), false);
    assert.equal(await session.count("article"), 3);
    await session.close();
  });

  test("a sign-off that is recorded disables its button", { timeout: 60_000 }, async () => {
    const session = await Session.open(browser, fullBoard);
    await statusBecomes(session, "3 outstanding pickups");
    await session.page.click("article:first-of-type button", "Sign off this take");
    await statusBecomes(session, "Sign-off sent to Quillmarsh.");
    assert.equal(await session.page.evaluate(() =>
      [...document.querySelectorAll("article:first-of-type button")].at(-1).disabled), true);
    const files = session.signOffs();
    assert.equal(files.length, 1);
    assert.match(files[0], /^\.approve-\d+\.json$/);
    assert.equal(fs.readFileSync(path.join(session.folder, files[0]), "utf8"), '{"Line":"r1","Clip":"new1"}');
    await session.close();
  });

  test("a sign-off the server refuses leaves its button enabled", { timeout: 60_000 }, async () => {
    const session = await Session.open(browser, fullBoard);
    await statusBecomes(session, "3 outstanding pickups");
    // The desktop application moves on right after a poll, so the page
    // still shows the old take when the reviewer signs it off.
    await session.poll();
    session.setBoard([{ ...fullBoard[0], New: take("new1b", "Take 5") }]);
    await session.page.click("article:first-of-type button", "Sign off this take");
    await statusBecomes(session, "Could not sign off. Refresh and try again.");
    assert.deepEqual((await session.fetches()).filter(({ url }) => url.endsWith("/approve")).map(({ status }) => status),
                     [409]);
    assert.equal(await session.page.evaluate(() =>
      [...document.querySelectorAll("article:first-of-type button")].at(-1).disabled), false);
    assert.deepEqual(session.signOffs(), []);
    await session.close();
  });

  test("at a phone's size the page fits the screen, its buttons are touch-sized, a new player shows",
       { timeout: 60_000 }, async () => {
    // A URL and a file name: long words that do not break by themselves.
    const url = "https://review.example/pickups/reel-07/scene-12/take-03-dialogue-final";
    const file = "Reel07_Scene12_Take03_DialogueReplacement_Final.wav";
    const board = [
      { ID: "r1", Line: url, Old: take("o1", file), New: take("n1", "Take 2") },
      ...[2, 3, 4].map((n) => ({ ID: `r${n}`, Line: `Line ${n}`, Old: take(`o${n}`, "Take 1"), New: take(`n${n}`, "Take 2") })),
    ];
    const session = await Session.open(browser, board, phoneScreen);
    await statusBecomes(session, "4 outstanding pickups");
    if (screenshots) {
      fs.mkdirSync(screenshots, { recursive: true });
      await session.page.screenshot(path.join(screenshots, `${engine}-page.png`));
    }
    const layout = await session.page.evaluate(() => {
      const screen = document.documentElement.clientWidth;
      const page = getComputedStyle(document.body);
      const name = (node) => `${node.parentElement.localName} ${JSON.stringify(node.textContent.slice(0, 24))}`;
      const beyond = (box) => box.left < -0.5 || box.right > screen + 0.5;
      // Boxes and the text in them: a word too long for its box runs out of it.
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      const texts = [];
      while (walker.nextNode()) texts.push(walker.currentNode);
      const range = document.createRange();
      const buttons = [...document.querySelectorAll("button")];
      return {
        viewport: [innerWidth, innerHeight],
        pageWidth: document.documentElement.scrollWidth - screen,
        wider: [
          ...[...document.body.querySelectorAll("*")].filter((element) => beyond(element.getBoundingClientRect()))
            .map((element) => `${element.localName} box`),
          ...texts.filter((text) => {
            range.selectNodeContents(text);
            return beyond(range.getBoundingClientRect());
          }).map(name),
        ],
        short: buttons.filter((button) => button.getBoundingClientRect().height < 44)
          .map((button) => `${name(button.firstChild)}: ${button.getBoundingClientRect().height}px`),
        otherFont: buttons.filter((button) => {
          const style = getComputedStyle(button);
          return style.fontSize !== page.fontSize || style.fontFamily !== page.fontFamily;
        }).map((button) => name(button.firstChild)),
        // The look the buttons keep: padding, margin, corners, colours, no border.
        looks: [...new Set(buttons.map((button) => {
          const style = getComputedStyle(button);
          return JSON.stringify([
            ...[style.paddingTop, style.paddingLeft, style.marginTop, style.marginLeft, style.borderTopLeftRadius]
              .map((length) => Math.round(parseFloat(length) * 10) / 10),
            style.color, style.backgroundColor, style.borderTopStyle]);
        }))].map((look) => JSON.parse(look)),
      };
    });
    assert.deepEqual(layout, {
      viewport: [phoneScreen.width, phoneScreen.height],
      pageWidth: 0,
      wider: [],
      short: [],
      otherFont: [],
      looks: [[11.2, 11.2, 5.6, 5.6, 6.4, "rgb(16, 32, 23)", "rgb(134, 233, 181)", "none"]],
    });
    // The last card's player starts below its buttons, past the bottom of the screen.
    await session.page.click("article:last-of-type button", "Hear new take \u00b7 Take 2");
    await eventually(() => session.player((video) => video.readyState >= 1), "the player's metadata");
    await new Promise((resolve) => setTimeout(resolve, 200));
    const [top, bottom, height] = await session.player((video) => {
      const box = video.getBoundingClientRect();
      return [box.top, box.bottom, innerHeight];
    });
    assert.ok(top >= 0 && bottom <= height, `the player lies from ${top} to ${bottom} px on a screen ${height} px high`);
    if (screenshots) await session.page.screenshot(path.join(screenshots, `${engine}-player.png`));
    await session.close();
  });
});
