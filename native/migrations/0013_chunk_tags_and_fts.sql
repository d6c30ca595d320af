CREATE TABLE chunk_tags (
    chunk_id TEXT NOT NULL REFERENCES prompt_chunks(id) ON DELETE CASCADE,
    tag_key TEXT NOT NULL,
    tag_en TEXT NOT NULL,
    PRIMARY KEY (chunk_id, tag_key)
) WITHOUT ROWID;

CREATE INDEX idx_chunk_tags_tag_key ON chunk_tags(tag_key);
CREATE INDEX idx_chunk_tags_chunk_id ON chunk_tags(chunk_id);

-- Split every chunk text at its commas; the leftmost spelling of a key wins.
-- Pieces are trimmed and keys lower-cased by the application's own rule
-- (Unicode white space and case), as every later tag write does.
WITH RECURSIVE split(chunk_id, rest, token, ord) AS (
    SELECT id, text_en || ',', NULL, 0 FROM prompt_chunks
    UNION ALL
    SELECT chunk_id,
           substr(rest, instr(rest, ',') + 1),
           substr(rest, 1, instr(rest, ',') - 1),
           ord + 1
    FROM split
    WHERE rest <> ''
)
INSERT OR IGNORE INTO chunk_tags (chunk_id, tag_key, tag_en)
SELECT chunk_id, corvana_unicode_lower(tag), tag
FROM (SELECT chunk_id, corvana_tag_text(token) AS tag, ord FROM split WHERE token IS NOT NULL)
WHERE tag <> ''
ORDER BY chunk_id, ord;

CREATE VIRTUAL TABLE prompt_chunks_fts USING fts5(
    chunk_id UNINDEXED,
    text_en
);

INSERT INTO prompt_chunks_fts (chunk_id, text_en)
SELECT id, text_en FROM prompt_chunks;

CREATE TRIGGER trg_prompt_chunks_fts_insert AFTER INSERT ON prompt_chunks
BEGIN
    INSERT INTO prompt_chunks_fts (chunk_id, text_en) VALUES (new.id, new.text_en);
END;

CREATE TRIGGER trg_prompt_chunks_fts_update AFTER UPDATE OF text_en ON prompt_chunks
BEGIN
    DELETE FROM prompt_chunks_fts WHERE chunk_id = old.id;
    INSERT INTO prompt_chunks_fts (chunk_id, text_en) VALUES (new.id, new.text_en);
END;

CREATE TRIGGER trg_prompt_chunks_fts_delete AFTER DELETE ON prompt_chunks
BEGIN
    DELETE FROM prompt_chunks_fts WHERE chunk_id = old.id;
END;

CREATE INDEX idx_source_images_created_at ON source_images(created_at DESC, id DESC);
