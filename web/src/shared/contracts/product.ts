// The cloud API used where no other address was chosen: an https origin.
// The shell's content-security policy names the same origin.
export const defaultApiUrl = "https://api.tessik.app";

// The assistant panel's hint in its greeting state.
export const tagline = "Talk • Think • Get Things Done";
