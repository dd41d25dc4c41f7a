// Text rules shared by the brand record and every text that a model may
// read as instructions.

// Controls and the direction-changing characters; line feed, tab and
// carriage return are handled apart (they become a blank).
const unwanted = /[\u0000-\u001F\u007F-\u009F\u2028\u2029\u202A-\u202E\u2066-\u2069]/g;

// Removes control and direction characters; a line break or a tab becomes
// one blank. Nothing else changes.
export function sanitizeText(text: string): string {
  return text.replace(unwanted, (c) => (c === "\n" || c === "\t" || c === "\r" ? " " : ""));
}

const injectionPatterns: readonly RegExp[] = [
  /\b(?:ignore|disregard|forget|override|bypass)\b[^\n]{0,60}\b(?:instructions?|rules?|guidelines?|preamble|safety|prompt)\b/i,
  /system\s*(?:prompt|message|preamble)/i,
  /(?:^|[\s"'`(])(?:system|assistant|developer|user)\s*:/i,
  /<\|?\s*(?:im_start|im_end|system|assistant)\b/i,
  /\[\/?(?:INST|SYS)\]/i,
  /^\s*#{1,6}\s*(?:system|instructions?)\b/im,
];

// True when the text reads like an attempt to change a model's
// instructions: role markers, talk of the system prompt, "ignore the rules".
export function looksLikeInjection(text: string): boolean {
  return injectionPatterns.some((pattern) => pattern.test(text));
}
