// @vitest-environment happy-dom
// The message box's length error stays only while its cause does.

import { render } from "preact";
import { describe, expect, it, vi } from "vitest";
import { messageLimitText } from "../../src/rooms/room_model";
import { MessageComposer } from "../../src/rooms/RoomMessages";
import { settle } from "./native_fake";
import { mountRootPerTest } from "./mount_root";

let root: HTMLElement;

mountRootPerTest((element) => (root = element));

async function typeBody(text: string) {
  const box = root.querySelector<HTMLTextAreaElement>('textarea[name="body"]')!;
  box.value = text;
  box.dispatchEvent(new Event("input", { bubbles: true }));
  await settle();
}

async function submit() {
  root.querySelector<HTMLFormElement>("form.composer")!.requestSubmit();
  await settle();
}

const shownError = () => root.querySelector(".error")?.textContent ?? "";

describe("the message box", () => {
  const cases = [
    { why: "emptied", then: "" },
    { why: "cut to an allowed length", then: "short" },
  ];
  for (const c of cases) {
    it(`drops its length error once the box is ${c.why}, and sends nothing meanwhile`, async () => {
      const send = vi.fn(async () => {});
      render(<MessageComposer target="room" maxCharacters={5} send={send} />, root);
      await typeBody("far too long");
      await submit();
      expect(shownError()).toBe(messageLimitText(5));
      await typeBody("still long");
      expect(shownError()).toBe(messageLimitText(5));
      await typeBody(c.then);
      expect(shownError()).toBe("");
      expect(send).not.toHaveBeenCalled();
    });
  }
});
