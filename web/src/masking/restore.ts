// Real names back in the replies: the vault of a masked turn is kept with
// its conversation (in memory only), and assistant text of that
// conversation is shown with the vault's placeholders restored while the
// vault lives. The restored text lives only in this page's memory: it is
// never stored, sent, cached to disk or reported.
import { useEffect, useState } from 'react';
import { createStore } from '../lib/store';
import { onSessionReset } from '../session/session';
import { PLACEHOLDER, coreMasking, type MaskingCommands } from './commands';

const vaults = createStore<{ byConversation: Record<string, string> }>({ byConversation: {} });
const restored = new Map<string, string>(); // vaultId + "\u0000" + text -> text with names
const RESTORED_KEEP = 256;
let commands: MaskingCommands = coreMasking;

export function useMaskingCommandsForTests(c: MaskingCommands): void {
  commands = c;
}

/** Records the vault of a masked turn under each id the conversation goes by. */
export function rememberVault(conversationIds: Array<string | null | undefined>, vaultId: string): void {
  const next = { ...vaults.get().byConversation };
  for (const id of conversationIds) if (id) next[id] = vaultId;
  vaults.set({ byConversation: next });
}

export function vaultOf(conversationId: string): string | null {
  return vaults.get().byConversation[conversationId] ?? null;
}

/** Forgets every vault (sign-out: the core empties its vaults too). */
export function forgetVaults(): void {
  vaults.set({ byConversation: {} });
  restored.clear();
}

onSessionReset(forgetVaults);

const hasPlaceholder = (text: string) => {
  PLACEHOLDER.lastIndex = 0;
  return PLACEHOLDER.test(text);
};

function cached(vaultId: string, text: string): string | undefined {
  return restored.get(`${vaultId}\u0000${text}`);
}

/** Restores a text's placeholders through the conversation's vault; the text as it is when there is none. */
export async function restoreText(conversationId: string, text: string): Promise<string> {
  const vaultId = vaultOf(conversationId);
  if (!vaultId || !hasPlaceholder(text)) return text;
  const known = cached(vaultId, text);
  if (known !== undefined) return known;
  try {
    const answer = await commands.unmaskText(vaultId, text);
    const out = typeof answer?.text === 'string' ? answer.text : text;
    restored.set(`${vaultId}\u0000${text}`, out);
    if (restored.size > RESTORED_KEEP) restored.delete(restored.keys().next().value as string);
    return out;
  } catch {
    return text; // the vault has ended: the placeholders stay
  }
}

/** The text to show for assistant text of a conversation. */
export function useRestoredText(conversationId: string | undefined, text: string): string {
  const vaultId = conversationId ? vaultOf(conversationId) : null;
  const known = vaultId ? cached(vaultId, text) : undefined;
  const [shown, setShown] = useState<{ from: string; text: string } | null>(null);
  useEffect(() => {
    if (!conversationId || !vaultId || known !== undefined || !hasPlaceholder(text)) return;
    let alive = true;
    void restoreText(conversationId, text).then((t) => alive && setShown({ from: text, text: t }));
    return () => {
      alive = false;
    };
  }, [conversationId, vaultId, text, known]);
  if (known !== undefined) return known;
  if (shown && shown.from === text) return shown.text;
  return text;
}
