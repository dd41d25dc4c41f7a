import { describe, expect, it } from "vitest";
import { redactSecrets, redactionNames, webhookTokenPrefix } from "../src/main/model/redaction";

const pem = ["-----BEGIN RSA PRIVATE KEY-----", "MIIEowIBAAKCAQEA1c0ffee", "-----END RSA PRIVATE KEY-----"].join("\n");

describe("secret redaction", () => {
  it("runs its fourteen kinds in a fixed order", () => {
    expect(redactionNames).toEqual([
      "private_key",
      "url_password",
      "tessik_webhook_token",
      "anthropic_key",
      "openai_key",
      "stripe_key",
      "stripe_webhook_secret",
      "aws_access_key",
      "github_token",
      "slack_token",
      "google_api_key",
      "jwt",
      "bearer",
      "secret_assignment",
    ]);
  });

  it("returns a text without secrets unchanged", () => {
    const text = "model 'qwen3:4b' not found, try pulling it first\n\tat line 3 — token count 12 · ünïcode";
    expect(redactSecrets(text)).toBe(text);
  });

  // [what, text, redacted text]
  const cases: [string, string, string][] = [
    ["a PEM block with its end marker", `before\n${pem}\nafter`, "before\n[REDACTED]\nafter"],
    ["a PEM block without an end marker", "x -----BEGIN PRIVATE KEY-----\nabc\ndef", "x [REDACTED]"],
    ["an EC key block", "-----BEGIN EC PRIVATE KEY-----\nzz\n-----END EC PRIVATE KEY----- tail", "[REDACTED] tail"],
    [
      "a database URL's password",
      "connect postgres://app:s3cr3t@db.internal:5432/main failed",
      "connect postgres://app:[REDACTED]@db.internal:5432/main failed",
    ],
    ["a URL without a password", "see https://example.com/a:b@c", "see https://example.com/a:b@c"],
    ["a webhook token", `hook ${webhookTokenPrefix}abcdefghij0123456789_-`, "hook [REDACTED]"],
    ["an Anthropic key", "key sk-ant-api03-abcdefghijklmnopqrstuv", "key [REDACTED]"],
    ["an OpenAI project key", `sk-proj-${"a1".repeat(20)} used`, "[REDACTED] used"],
    ["an OpenAI key that is too short", `sk-${"a".repeat(31)}`, `sk-${"a".repeat(31)}`],
    ["a Stripe key", "sk_live_0123456789abcdefXYZ", "[REDACTED]"],
    ["a Stripe webhook secret", "whsec_0123456789abcdef", "[REDACTED]"],
    ["an AWS key id", "id AKIAIOSFODNN7EXAMPLE.", "id [REDACTED]."],
    ["an AWS key id followed by more", "AKIAIOSFODNN7EXAMPLEX", "AKIAIOSFODNN7EXAMPLEX"],
    ["a GitHub token", `ghp_${"A".repeat(36)}`, "[REDACTED]"],
    ["a fine-grained GitHub token", `github_pat_${"a_1".repeat(20)}`, "[REDACTED]"],
    ["a Slack token", "xoxb-1234567890-abc", "[REDACTED]"],
    ["a Google API key", `AIza${"B".repeat(35)}`, "[REDACTED]"],
    ["a JWT", "t=eyJhbGciOiJI.eyJzdWIiOiIx.c2lnbmF0dXJl!", "t=[REDACTED]!"],
    ["a bearer credential of 16", "Authorization: Bearer abcdefghijklmnop", "Authorization: Bearer [REDACTED]"],
    ["a bearer credential of 15", "Bearer abcdefghijklmno", "Bearer abcdefghijklmno"],
    ["a bearer credential with padding", "Bearer abcdefghijklmnop== end", "Bearer [REDACTED] end"],
    [
      "a lower-case bearer under authorization",
      "authorization: bearer abcdefghijklmnop",
      "authorization: bearer abcdefghijklmnop",
    ],
    ["an authorization value with a letter", "authorization: abcdefgh1234", "authorization: [REDACTED]"],
    ["a password assignment", 'db_password="hunter2x"; next', 'db_password="[REDACTED]"; next'],
    ["an API key in JSON", '{"api_key": "abc123def"}', '{"api_key": "[REDACTED]"}'],
    ["an assignment of digits only", "token=12345678", "token=12345678"],
    ["an assignment of five characters", "secret=abcde", "secret=abcde"],
    ["an assignment of Basic", "authorization=Basic dXNlcjpwYXNz", "authorization=Basic dXNlcjpwYXNz"],
    ["two kinds in one text", "AKIAIOSFODNN7EXAMPLE and password: letmein99", "[REDACTED] and password: [REDACTED]"],
  ];
  it.each(cases)("%s", (_what, text, redacted) => {
    expect(redactSecrets(text)).toBe(redacted);
  });

  it("redacts a header line with a bearer credential once, keeping the word", () => {
    expect(redactSecrets("Authorization: Bearer sk-ant-api03-abcdefghijklmnopqrstuv")).toBe(
      "Authorization: Bearer [REDACTED]",
    );
  });
});

// The table as plain regular expressions: what the scanners must agree with,
// run here only on short texts, where backtracking costs nothing.
const asPatterns: [RegExp, string][] = [
  [/-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----[\s\S]*?(?:-----END (?:[A-Z0-9]+ )*PRIVATE KEY-----|$)/g, "[REDACTED]"],
  [/\b([a-z][a-z0-9+.-]*:\/\/[^\s:/@]+:)[^\s@/]+@/gi, "$1[REDACTED]@"],
  [new RegExp(`\\b${webhookTokenPrefix}[A-Za-z0-9_-]{20,}`, "g"), "[REDACTED]"],
  [/\bsk-ant-[A-Za-z0-9_-]{20,}/g, "[REDACTED]"],
  [/\bsk-(?:proj-|svcacct-|admin-)?[A-Za-z0-9_-]{32,}/g, "[REDACTED]"],
  [/\b(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{16,}/g, "[REDACTED]"],
  [/\bwhsec_[A-Za-z0-9]{16,}/g, "[REDACTED]"],
  [/\b(?:AKIA|ASIA)[A-Z0-9]{16}\b/g, "[REDACTED]"],
  [/\b(?:(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{40,})/g, "[REDACTED]"],
  [/\b(?:xox[abeoprs]|xapp|xoxe\.xox[bp])-[A-Za-z0-9-]{10,}/g, "[REDACTED]"],
  [/\bAIza[A-Za-z0-9_-]{35}\b/g, "[REDACTED]"],
  [/\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/g, "[REDACTED]"],
  [/\b(Bearer\s+)[A-Za-z0-9._~+/-]{16,}=*/g, "$1[REDACTED]"],
  [
    /\b([a-z0-9._-]*(?:password|passwd|pwd|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|auth[_-]?token|authorization)[a-z0-9._-]*["']?\s*[:=]\s*["']?)(?!\[REDACTED\]|(?:bearer|basic|token)\b)(?=[^\s"',;]*\p{L})[^\s"',;]{6,}/giu,
    "$1[REDACTED]",
  ],
];
const byPatterns = (text: string) => asPatterns.reduce((t, [re, by]) => t.replace(re, by), text);

// Pieces that meet at the edges of every kind: names, separators, quotes,
// boundaries, letters that fold under case-insensitive matching.
const pieces = [
  "password", "PassWord", "token", "api-key", "aUTHORIZATION", "ſecret", "\u212aEY", "x", "-", ".", "_", "+",
  "eyJ", "eyJhbGciOi", "abcdefgh", "12345678", "://", "https", "u", ":", "=", "@", "/", " ", "\t", "\n", "\"", "'",
  ",", ";", "Bearer ", "bearer", "basic", "[REDACTED]", "é", "😀", "\u00a0", "sk-ant-", "AKIA", "-----BEGIN ",
  "PRIVATE KEY-----", "-----END ", "ftp://u", ":pw@", "a:b@",
];

function randomTexts(count: number, seed: number): string[] {
  let state = seed;
  const next = () => ((state = (state * 1103515245 + 12345) >>> 0) >>> 8) / 0x1000000;
  return Array.from({ length: count }, () =>
    Array.from({ length: 1 + Math.floor(next() * 24) }, () => pieces[Math.floor(next() * pieces.length)]).join(""),
  );
}

describe("secret redaction against the patterns it stands for", () => {
  it("gives the same text as the regular expressions for thousands of mixed texts", () => {
    const differing = randomTexts(20_000, 7).filter((text) => redactSecrets(text) !== byPatterns(text));
    expect(differing.slice(0, 3).map((text) => [text, redactSecrets(text), byPatterns(text)])).toEqual([]);
  });

  it.each([
    ["a scheme after a run of dashes", "x-x-x-postgres://app:pw@db", "x-x-x-postgres://app:[REDACTED]@db"],
    ["a scheme after an underscore", "_postgres://app:pw@db", "_postgres://app:pw@db"],
    ["a token after a dash", "-eyJabcdefgh.abcdefgh.abcdefgh", "-[REDACTED]"],
    ["a token inside a word", "xeyJabcdefgh.abcdefgh.abcdefgh", "xeyJabcdefgh.abcdefgh.abcdefgh"],
    ["a name after dots", "..db.password = 'hunter22'", "..db.password = '[REDACTED]'"],
    ["a name with a folded letter", "p\u212aEY: abcdef", "p\u212aEY: abcdef"],
    ["a value of six emoji and a letter", "token=😀😀😀😀😀a", "token=[REDACTED]"],
    ["a value of three emoji and two letters", "token=😀😀😀ab", "token=😀😀😀ab"],
  ])("%s", (_what, text, redacted) => {
    expect(redactSecrets(text)).toBe(redacted);
    expect(byPatterns(text)).toBe(redacted);
  });
});
