-- Per persona, the tag rows of the live chunks of the images it has a live
-- mapping to, per tag key and chunk category: what a persona's tag catalogue
-- and its counts per category sum, read in a few thousand rows rather than a
-- row per tag of each of its images. Whether the image itself is live is not
-- part of it: the views that leave out images no longer live take those few
-- images' rows off when they read. Derived, local, never synced; kept exact
-- by the triggers below and, while a writer defers the tag index, by its
-- fold.
CREATE TABLE persona_tag_counts (
  persona_id TEXT NOT NULL,
  tag_key TEXT NOT NULL,
  category TEXT NOT NULL,
  chunks INTEGER NOT NULL,
  PRIMARY KEY (persona_id, tag_key, category)
) WITHOUT ROWID;

-- Live mappings that came (+1) or went (-1) while the tag index is deferred:
-- the fold counts the image's rows in or out once the batch's chunks and tag
-- rows are all written, and counts the batch's tag changes against the
-- mappings as they were before. It holds rows only inside that writer's
-- transaction.
CREATE TABLE persona_mapping_pending (
  delta INTEGER NOT NULL,
  persona_id TEXT NOT NULL,
  source_image_id TEXT NOT NULL
);

-- A change of one live tag row, as the tag index sees it: counted for every
-- persona with a live mapping to its image.
CREATE TRIGGER trg_tag_index_persona INSTEAD OF INSERT ON tag_index_changes
WHEN NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO persona_tag_counts (persona_id, tag_key, category, chunks)
  SELECT m.persona_id, NEW.tag_key, NEW.category, NEW.delta
    FROM persona_source_image_mappings m
   WHERE m.source_image_id = NEW.source_image_id AND m.is_deleted = 0
  ON CONFLICT (persona_id, tag_key, category) DO UPDATE SET chunks = chunks + excluded.chunks;
  DELETE FROM persona_tag_counts
   WHERE NEW.delta < 0 AND tag_key = NEW.tag_key AND category = NEW.category AND chunks <= 0
     AND persona_id IN (SELECT m.persona_id FROM persona_source_image_mappings m
                         WHERE m.source_image_id = NEW.source_image_id AND m.is_deleted = 0);
END;

-- Every change of a live mapping goes through this view: the image's live
-- tag rows are counted into (delta +1) or out of (-1) the persona's, or, while
-- the tag index is deferred, listed for the fold. It stores nothing.
CREATE VIEW persona_image_changes (delta, persona_id, source_image_id) AS SELECT 0, '', '' WHERE 0;

CREATE TRIGGER trg_persona_image_defer INSTEAD OF INSERT ON persona_image_changes
WHEN EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO persona_mapping_pending (delta, persona_id, source_image_id)
  VALUES (NEW.delta, NEW.persona_id, NEW.source_image_id);
END;

CREATE TRIGGER trg_persona_image_apply INSTEAD OF INSERT ON persona_image_changes
WHEN NOT EXISTS (SELECT 1 FROM tag_index_deferral)
BEGIN
  INSERT INTO persona_tag_counts (persona_id, tag_key, category, chunks)
  SELECT NEW.persona_id, ct.tag_key, pc.category, NEW.delta * COUNT(*)
    FROM prompt_chunks pc INDEXED BY idx_prompt_chunks_source_image_id
    CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id
   WHERE pc.source_image_id = NEW.source_image_id AND pc.is_deleted = 0
   GROUP BY ct.tag_key, pc.category
  ON CONFLICT (persona_id, tag_key, category) DO UPDATE SET chunks = chunks + excluded.chunks;
  DELETE FROM persona_tag_counts
   WHERE NEW.delta < 0 AND persona_id = NEW.persona_id AND chunks <= 0
     AND (tag_key, category) IN (SELECT ct.tag_key, pc.category
                                   FROM prompt_chunks pc INDEXED BY idx_prompt_chunks_source_image_id
                                   CROSS JOIN chunk_tags ct ON ct.chunk_id = pc.id
                                  WHERE pc.source_image_id = NEW.source_image_id AND pc.is_deleted = 0);
END;

-- The sources: a mapping made, removed, tombstoned, restored, or moved to
-- another persona or image.
CREATE TRIGGER trg_persona_mappings_tags_insert AFTER INSERT ON persona_source_image_mappings
WHEN NEW.is_deleted = 0
BEGIN
  INSERT INTO persona_image_changes VALUES (1, NEW.persona_id, NEW.source_image_id);
END;

CREATE TRIGGER trg_persona_mappings_tags_delete AFTER DELETE ON persona_source_image_mappings
WHEN OLD.is_deleted = 0
BEGIN
  INSERT INTO persona_image_changes VALUES (-1, OLD.persona_id, OLD.source_image_id);
END;

CREATE TRIGGER trg_persona_mappings_tags_update
AFTER UPDATE OF persona_id, source_image_id, is_deleted ON persona_source_image_mappings
WHEN (OLD.is_deleted = 0) IS NOT (NEW.is_deleted = 0)
  OR (NEW.is_deleted = 0 AND (OLD.persona_id IS NOT NEW.persona_id OR OLD.source_image_id IS NOT NEW.source_image_id))
BEGIN
  INSERT INTO persona_image_changes SELECT -1, OLD.persona_id, OLD.source_image_id WHERE OLD.is_deleted = 0;
  INSERT INTO persona_image_changes SELECT 1, NEW.persona_id, NEW.source_image_id WHERE NEW.is_deleted = 0;
END;

-- The rows already present, persona by persona, grouped in memory (a
-- function of the program: grouping in SQL sorts every row).
SELECT corvana_fill_persona_tag_counts();

-- The live images' types by id: the filter panel counts a persona's images
-- per type from this narrow index rather than from the image rows.
CREATE INDEX idx_source_images_live_id_subject_type ON source_images (id, subject_type) WHERE is_deleted = 0;
