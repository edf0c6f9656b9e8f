// Opens the fault check's page in the machine's Chromium, as a reader would:
// the Tests view must list the report's tests with the faults they killed,
// and a killed mutant, once selected, must say which test killed it.
// Usage: node check_page.mjs <mutation-report.html> <mutation-report.json> [chromium]
import { readFileSync } from "node:fs";
import { basename } from "node:path";
import { chromium } from "playwright-core";

const [page_path, report_path, browser_path = "/usr/bin/chromium"] = process.argv.slice(2);
const report = JSON.parse(readFileSync(report_path, "utf-8"));
const killed = Object.entries(report.files).flatMap(([file, entry]) =>
  entry.mutants.filter((mutant) => mutant.status === "Killed" && mutant.mutatorName !== "table row")
    .map((mutant) => ({ file, mutant })));
const { file, mutant } = killed[0];
const killer = mutant.killedBy[0];
const test_file = Object.keys(report.testFiles).find((path) =>
  report.testFiles[path].tests.some((test) => test.id === killer));

// Chromium's own connections have nowhere to go from a test machine. (Playwright starts it without its
// sandbox, for any user: the page is our own file, read from the disk.)
const browser = await chromium.launch({
  executablePath: browser_path,
  args: ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
    "--disable-sync"],
});
const page = await browser.newPage();
// The app draws into shadow roots: their text, with a line per block.
const shown = () => page.evaluate(() => {
  const walk = (node) => {
    if (node.nodeType === Node.TEXT_NODE) return node.textContent;
    if (node.nodeName === "SCRIPT" || node.nodeName === "STYLE") return "";
    let text = node.shadowRoot ? walk(node.shadowRoot) : "";
    for (const child of node.childNodes) text += walk(child);
    return node.nodeType === Node.ELEMENT_NODE && getComputedStyle(node).display !== "inline" ? text + "\n" : text;
  };
  return walk(document.body).replace(/[ \t]+/g, " ").replace(/\n\s*\n+/g, "\n");
});
const failures = [];
const expect = (what, text, wanted) => {
  const seen = wanted.every((part) => text.includes(part));
  console.log(`${seen ? "seen" : "NOT SEEN"}: ${what}`);
  if (!seen) failures.push(what + "\n" + text.slice(-3000));
};

await page.goto(`file://${page_path}#test`);
await page.waitForTimeout(1000);
const total = Object.values(report.testFiles).reduce((sum, entry) => sum + entry.tests.length, 0);
expect(`the Tests view, with all ${total} tests`, await shown(), ["Tests", "Killing", "All tests", String(total)]);

await page.getByText(basename(test_file), { exact: true }).last().click();
await page.waitForTimeout(1000);
expect(`${test_file}: ${killer} killing`, await shown(), [`${killer} (Killing)`]);

// The killed mutants show once their filter is on; the one selected opens its drawer.
await page.goto(`file://${page_path}#mutant/${file}`);
await page.waitForTimeout(1000);
await page.getByText(/Killed \(\d+\)/).first().click();
await page.locator(`[data-mutant-id="${mutant.id}"]`).first().click();
await page.waitForTimeout(1000);
const drawer = await page.locator("mte-drawer-mutant").evaluate((element) => element.shadowRoot.textContent);
expect(`mutant ${mutant.id} of ${file}: killed by ${killer}`, drawer.replace(/\s+/g, " "),
  [`Killed by: ${killer}`]);

await browser.close();
if (failures.length) {
  console.error(failures.join("\n\n"));
  process.exit(1);
}
