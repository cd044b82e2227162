IF OBJECT_ID(N'dbo.kivo_batch_targets', N'U') IS NULL
CREATE TABLE [dbo].[kivo_batch_targets] (
    [run_id] NVARCHAR(400) NOT NULL,
    [scenario] NVARCHAR(400) NOT NULL,
    [spcode] BIGINT,
    [target_label] NVARCHAR(400) NOT NULL,
    [p_inforce] FLOAT
)
