"""What the checks of the kit's pages share: headless Chromium as they run it, and the report's
page's DOM as Chromium gives it back, read into the figures it shows."""
import html.parser
import os
import subprocess



class ID:
    """The ids of the page's elements that the checks read, each named once, here, as the page
    names each once (line/Page.cpp's namespace id)."""
    RUNS, FIRST_PASS_YIELD, FINAL_YIELD, RUNNING, LOST = "runs", "first-pass-yield", "final-yield", "running", "lost"
    BOARDS, BOARDS_REST, RUNNING_NOW, LOST_RUNS, FAILURES = "boards", "boards-rest", "running-now", "lost-runs", "failures"
    BURN_IN, BURN_IN_EMPTY, BURN_IN_NO_LENGTH, BURN_IN_LENGTH = "burn-in", "burn-in-empty", "burn-in-no-length", "burn-in-length"
    SURVIVAL_CHART, WEIBULL_CHART, WEIBULL_VERDICT = "survival-chart", "weibull-chart", "weibull-verdict"
    LENGTH_FOR, SHORTER, BURN_IN_GROUPS, FIXTURES = "length-for", "shorter", "burn-in-groups", "fixtures"


# What would make the page load something from anywhere.
LOADERS = ("<script", "<link", "<img", "<iframe", "src=", "url(", "@import", "http:", "https:")


def loaders(text):
    """The loaders the page's text holds (the SVG namespace aside)."""
    text = text.replace("http://www.w3.org", "")
    return [loader for loader in LOADERS if loader in text]


def chromium_command(work, *arguments):
    """Headless Chromium on a new, empty profile of its own in `work`, with nothing of its own on
    the network; as root it runs only without its sandbox."""
    profile = os.path.join(work, "profile-%d" % len(os.listdir(work)))
    command = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0", *arguments]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    return command


def chromium(work, *arguments):
    return subprocess.run(chromium_command(work, *arguments), capture_output=True, text=True, timeout=120)


def console_messages(stderr):
    return [line for line in stderr.splitlines() if "CONSOLE" in line or "Uncaught" in line or "Refused" in line]


class Page(html.parser.HTMLParser):
    """The figures as the page shows them: the text of each element with an id, the outcome
    counts, the rows of each table (by the table's id, else by its section's), and every element
    with a class, with its attributes and text, in order."""

    def __init__(self):
        super().__init__()
        self.ids, self.outcomes, self.tables, self.headings, self.classed = {}, {}, {}, [], []
        self.stack, self.section, self.table, self.row, self.cell = [], None, None, None, None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.stack.append((tag, attrs, ""))
        if tag == "section":
            self.section = attrs.get("id")
        elif tag == "table":
            self.table = attrs.get("id")
        elif tag == "tr" and self.section:
            self.row = []
        elif tag in ("td", "th") and self.row is not None:
            self.cell = ""

    def handle_endtag(self, tag):
        while self.stack:
            name, attrs, text = self.stack.pop()
            text = " ".join(text.split())
            if attrs.get("id"):
                self.ids[attrs["id"]] = text
            if attrs.get("data-outcome"):
                self.outcomes[attrs["data-outcome"]] = text
            if attrs.get("class"):
                self.classed.append((name, attrs, text, self.section))
            if name == "h3" and self.section == ID.FAILURES:
                self.headings.append(text)
            if self.stack:  # the parent's text holds its children's
                parent = self.stack[-1]
                self.stack[-1] = parent[:2] + (parent[2] + " " + text,)
            if name == tag:
                break
        if tag in ("td", "th") and self.row is not None:
            self.row.append(" ".join(self.cell.split()))
            self.cell = None
        elif tag == "tr" and self.row is not None:
            self.tables.setdefault(self.table or self.section, []).append(self.row)
            self.row = None
        elif tag == "table":
            self.table = None
        elif tag == "section":
            self.section = None

    def handle_data(self, data):
        if self.stack:
            top = self.stack[-1]
            self.stack[-1] = top[:2] + (top[2] + data,)
        if self.cell is not None:
            self.cell += data

    def of_class(self, name, tag=None):
        """The elements whose class list holds `name`: (tag, attributes, text, section)."""
        return [e for e in self.classed if name in e[1]["class"].split() and (tag is None or e[0] == tag)]
