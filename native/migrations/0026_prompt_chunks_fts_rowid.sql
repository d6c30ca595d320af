-- Every full-text row of a chunk text takes the rowid of its chunk row, so
-- that a chunk whose text changes or that is deleted reaches its full-text
-- row directly by rowid. Before, the triggers looked the row up by its
-- unindexed chunk_id column, which reads the whole full-text table for every
-- edit. The full-text table keeps its columns and holds, as before, one row
-- per chunk row, tombstones included. The triggers also match the chunk id,
-- so a row is never removed for another chunk's (the program never runs
-- VACUUM, which could renumber the rowids of prompt_chunks).
DROP TRIGGER IF EXISTS trg_prompt_chunks_fts_insert;
DROP TRIGGER IF EXISTS trg_prompt_chunks_fts_update;
DROP TRIGGER IF EXISTS trg_prompt_chunks_fts_delete;

-- Rebuilt from the chunks, the one source of its text, now keyed.
DROP TABLE prompt_chunks_fts;
CREATE VIRTUAL TABLE prompt_chunks_fts USING fts5(
    chunk_id UNINDEXED,
    text_en
);

INSERT INTO prompt_chunks_fts (rowid, chunk_id, text_en)
SELECT rowid, id, text_en FROM prompt_chunks ORDER BY rowid;

CREATE TRIGGER trg_prompt_chunks_fts_insert AFTER INSERT ON prompt_chunks
BEGIN
    INSERT INTO prompt_chunks_fts (rowid, chunk_id, text_en) VALUES (new.rowid, new.id, new.text_en);
END;

CREATE TRIGGER trg_prompt_chunks_fts_update AFTER UPDATE OF text_en ON prompt_chunks
BEGIN
    DELETE FROM prompt_chunks_fts WHERE rowid = old.rowid AND chunk_id = old.id;
    INSERT INTO prompt_chunks_fts (rowid, chunk_id, text_en) VALUES (new.rowid, new.id, new.text_en);
END;

CREATE TRIGGER trg_prompt_chunks_fts_delete AFTER DELETE ON prompt_chunks
BEGIN
    DELETE FROM prompt_chunks_fts WHERE rowid = old.rowid AND chunk_id = old.id;
END;

-- The primary key of chunk_tags (chunk_id, tag_key) already finds a chunk's
-- tag rows; this second index on chunk_id only cost every tag write.
DROP INDEX IF EXISTS idx_chunk_tags_chunk_id;
