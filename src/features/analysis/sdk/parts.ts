// The AI SDK's pieces the app calls, and the answer schemas built with zod.
// Together they are a large part of the app's code, and only a model call
// needs them: this module is loaded on the first one (see `loadAiSdk`).

export { createAnthropic } from "@ai-sdk/anthropic";
export { createGoogleGenerativeAI } from "@ai-sdk/google";
export { createOpenAI } from "@ai-sdk/openai";
export { generateText, NoObjectGeneratedError, Output } from "ai";
export { decomposeSchema, deepenSchema } from "../prompts/schemas";
