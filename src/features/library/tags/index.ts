export { TagCopyProvider, TagMenuProvider, useTagCopy, type TagCopyValue } from "./TagCopyProvider";
