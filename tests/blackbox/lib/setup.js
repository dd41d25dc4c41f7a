// The common arrangement: a fake Ollama (plain HTTP), a fake cloud (HTTPS
// with a test CA) serving both formats, and the router in front of them.
import { makeTestCa } from './certs.js';
import { FakeUpstream } from './fake_upstream.js';
import { RouterHost } from './router.js';

export const OPENAI_CONN = 'conn-0000aaaa';
export const ANTHROPIC_CONN = 'conn-0000bbbb';
export const OPENAI_KEY = 'sk-fake-openai-key-0123456789abcdef0123456789';
export const ANTHROPIC_KEY = 'sk-ant-fake-key-0123456789abcdef0123456789';

const FAULTS = ['fail-503', 'fail-429', 'fail-400', 'fail-401', 'stall-head', 'stall-stream', 'reset', 'reset-mid',
  'garbage', 'slow', 'long'];

export async function startWorld({ limits, combos = [], threads } = {}) {
  const tls = makeTestCa();
  const ollama = await new FakeUpstream({ ollamaModels: ['llama3:latest', 'qwen3:8b', ...FAULTS] }).start();
  const cloud = await new FakeUpstream({ tls }).start();
  const settings = {
    ollamaUrl: `http://127.0.0.1:${ollama.port}`,
    connections: [
      { id: OPENAI_CONN, label: 'Fake OpenAI', kind: 'openai_compatible', baseUrl: `https://localhost:${cloud.port}/v1`,
        models: ['gpt-fake', 'shared-model', 'oa-fail-503', ...FAULTS.map((f) => `oa-${f}`)] },
      { id: ANTHROPIC_CONN, label: 'Fake Anthropic', kind: 'anthropic', baseUrl: `https://localhost:${cloud.port}`,
        models: ['claude-fake', 'shared-model', ...FAULTS] },
    ],
    combos,
  };
  const router = await RouterHost.start({
    settings, limits, threads, caFile: tls.caFile,
    connectionKeys: { [OPENAI_CONN]: OPENAI_KEY, [ANTHROPIC_CONN]: ANTHROPIC_KEY },
  });
  return {
    ollama, cloud, router, tls,
    async stop() {
      await router.stop();
      await ollama.stop();
      await cloud.stop();
    },
  };
}
