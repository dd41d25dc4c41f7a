// Replaces credentials found in a text by "[REDACTED]": a pure filter for
// text from outside (an error reply's excerpt) before the page shows it.

type Redaction = { name: string; pattern: RegExp; replacement: string };

const hidden = "[REDACTED]";

// The cloud service's webhook tokens begin with this.
export const webhookTokenPrefix = "tswh_";

// In order: each entry works on the text the one before it left.
const redactions: readonly Redaction[] = [
  {
    name: "private_key",
    pattern: /-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY-----[\s\S]*?(?:-----END (?:[A-Z0-9]+ )*PRIVATE KEY-----|$)/g,
    replacement: hidden,
  },
  {
    name: "url_password",
    pattern: /\b([a-z][a-z0-9+.-]*:\/\/[^\s:/@]+:)[^\s@/]+@/gi,
    replacement: `$1${hidden}@`,
  },
  {
    name: "tessik_webhook_token",
    pattern: new RegExp(`\\b${webhookTokenPrefix}[A-Za-z0-9_-]{20,}`, "g"),
    replacement: hidden,
  },
  { name: "anthropic_key", pattern: /\bsk-ant-[A-Za-z0-9_-]{20,}/g, replacement: hidden },
  { name: "openai_key", pattern: /\bsk-(?:proj-|svcacct-|admin-)?[A-Za-z0-9_-]{32,}/g, replacement: hidden },
  { name: "stripe_key", pattern: /\b(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{16,}/g, replacement: hidden },
  { name: "stripe_webhook_secret", pattern: /\bwhsec_[A-Za-z0-9]{16,}/g, replacement: hidden },
  { name: "aws_access_key", pattern: /\b(?:AKIA|ASIA)[A-Z0-9]{16}\b/g, replacement: hidden },
  {
    name: "github_token",
    pattern: /\b(?:(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{40,})/g,
    replacement: hidden,
  },
  { name: "slack_token", pattern: /\b(?:xox[abeoprs]|xapp|xoxe\.xox[bp])-[A-Za-z0-9-]{10,}/g, replacement: hidden },
  { name: "google_api_key", pattern: /\bAIza[A-Za-z0-9_-]{35}\b/g, replacement: hidden },
  {
    name: "jwt",
    pattern: /\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}/g,
    replacement: hidden,
  },
  { name: "bearer", pattern: /\b(Bearer\s+)[A-Za-z0-9._~+/-]{16,}=*/g, replacement: `$1${hidden}` },
  {
    name: "secret_assignment",
    pattern:
      /\b([a-z0-9._-]*(?:password|passwd|pwd|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|auth[_-]?token|authorization)[a-z0-9._-]*["']?\s*[:=]\s*["']?)(?!\[REDACTED\]|(?:bearer|basic|token)\b)(?=[^\s"',;]*\p{L})[^\s"',;]{6,}/giu,
    replacement: `$1${hidden}`,
  },
];

export const redactionNames = redactions.map((r) => r.name);

export function redactSecrets(text: string): string {
  return redactions.reduce((current, { pattern, replacement }) => current.replace(pattern, replacement), text);
}
