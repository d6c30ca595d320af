-- A writer of many rows at once (a sync bundle) rewrites the full-text rows
-- of the chunk texts it changes once per transaction: while
-- tag_index_deferral holds its row, a chunk given a new text only lists its
-- rowid in text_index_pending, and the writer's fold removes the full-text
-- rows of the listed chunks and writes them again from the chunks, each set
-- in rowid order, before it commits. Row by row, a changed text removed and
-- added its full-text row under the same rowid, which made the full-text
-- index write out everything it held for every such row. New chunks (their
-- rowids only grow) and deleted ones keep their full-text rows written at
-- once.
-- (A trigger's own conflict clause gives way to that of the statement that
-- fires it, a merge among them, so a rowid already listed is passed over by
-- the listing itself.)
CREATE TABLE text_index_pending (chunk_rowid INTEGER PRIMARY KEY);

DROP TRIGGER trg_prompt_chunks_fts_update;
CREATE TRIGGER trg_prompt_chunks_fts_update AFTER UPDATE OF text_en ON prompt_chunks
WHEN NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    DELETE FROM prompt_chunks_fts WHERE rowid = old.rowid AND chunk_id = old.id;
    INSERT INTO prompt_chunks_fts (rowid, chunk_id, text_en) VALUES (new.rowid, new.id, new.text_en);
END;

CREATE TRIGGER trg_prompt_chunks_fts_update_deferred AFTER UPDATE OF text_en ON prompt_chunks
WHEN EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
    INSERT INTO text_index_pending (chunk_rowid) SELECT old.rowid
     WHERE NOT EXISTS (SELECT 1 FROM text_index_pending WHERE chunk_rowid = old.rowid);
    INSERT INTO text_index_pending (chunk_rowid) SELECT new.rowid
     WHERE NOT EXISTS (SELECT 1 FROM text_index_pending WHERE chunk_rowid = new.rowid);
END;
